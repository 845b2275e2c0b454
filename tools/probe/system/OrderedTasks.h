// OrderedTasks.h - independent tasks run on several threads, their results
// kept in their own order, so that what follows never depends on the threads.
//
// Tasks 0 to count - 1 are taken in ascending order by `threads` threads (the
// calling thread among them); each writes only its own results. What a task
// throws is kept in its slot, and the caller decides which failure counts
// first, as one thread would. A task is never cut short from outside: the
// work checks for interrupts itself (Interrupts.h), often enough that the
// threads end soon after Ctrl-C.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <vector>

namespace probe {

// Run task(i) for every i below `count`, on at most `threads` threads. A
// task is not started once skip(i) says so (a failure before it decides the
// run); it is then left without an exception. Returns what each task threw.
std::vector<std::exception_ptr> RunOrderedTasks(std::size_t count, int threads,
                                                const std::function<void(std::size_t)>& task,
                                                const std::function<bool(std::size_t)>& skip = {});

}  // namespace probe
