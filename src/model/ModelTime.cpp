/*
 * Breaks a clock time into UTC calendar fields and prints them at fixed widths.
 */
#include "model/ModelTime.hpp"

#include <cstdio>
#include <ctime>

namespace vantora {

std::string iso8601UTC(std::chrono::system_clock::time_point time) {
    // floor rounds towards the past, also before 1970: -0.5 s becomes -1, so the text ends in
    // 23:59:59Z.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    const std::time_t t = static_cast<std::time_t>(seconds.time_since_epoch().count());
    std::tm parts{};
    if (!gmtime_r(&t, &parts)) return "1970-01-01T00:00:00Z";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return buffer;
}

} // namespace vantora
