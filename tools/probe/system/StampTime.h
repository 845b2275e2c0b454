// StampTime.h - the time the tool writes into what it makes (a table set's
// record, a report page).
//
// That is now, unless the environment sets SOURCE_DATE_EPOCH (whole seconds
// since 1970-01-01 UTC, as reproducible builds define it): then that time,
// so that a package built twice from the same source holds the same bytes.
// A SOURCE_DATE_EPOCH that is not a plain non-negative number is ignored.
#pragma once

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

namespace probe {

// The stamp in UTC, formatted by strftime's `format`.
inline std::string StampTime(const char* format) {
    std::time_t when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
        char* end = nullptr;
        long long seconds = std::strtoll(epoch, &end, 10);
        if (*end == '\0' && seconds >= 0) when = static_cast<std::time_t>(seconds);
    }
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &when);
#else
    gmtime_r(&when, &utc);
#endif
    char text[64];
    std::strftime(text, sizeof text, format, &utc);
    return text;
}

}  // namespace probe
