/*
 * Hands out task indexes from one shared atomic counter to helper threads and the calling thread,
 * which run the same loop. An exception goes into the slot of its own index, so the slots need no
 * lock, and the helpers are joined before the slots are returned.
 */
#include "tools/probe/system/OrderedTasks.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace probe {

std::vector<std::exception_ptr> RunOrderedTasks(std::size_t count, int threads,
                                                const std::function<void(std::size_t)>& task,
                                                const std::function<bool(std::size_t)>& skip) {
    std::vector<std::exception_ptr> failures(count);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next++) < count;) {
            if (skip && skip(i)) continue;
            try {
                task(i);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    // The caller works too: 3 tasks on 8 threads start 2 helpers. With count 0 nothing is
    // subtracted, so the unsigned value cannot wrap.
    std::size_t extra = std::min<std::size_t>(count, static_cast<std::size_t>(std::max(1, threads))) - (count > 0);
    // A thread the system will not start leaves its share to the others
    try {
        for (std::size_t t = 0; t < extra; ++t) helpers.emplace_back(work);
    } catch (const std::system_error&) {
    }
    work();
    for (std::thread& t : helpers) t.join();
    return failures;
}

}  // namespace probe
