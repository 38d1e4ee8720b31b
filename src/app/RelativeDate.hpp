#pragma once
// The date text of a project row: "Today 14:05", "Yesterday 09:30", "Mar 7" within the current
// year, otherwise "Mar 7, 2024" — in the user's locale and time zone.

#include <chrono>
#include <string>

namespace vantora {

// `now` is a parameter so tests are exact; `timeZone` empty means the user's time zone and
// `locale` empty the user's locale.
std::string relativeDate(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point now,
                         const std::string& timeZone = {}, const std::string& locale = {});

} // namespace vantora
