#pragma once
// Times written into records: ISO 8601 date-times in UTC with whole seconds and "Z".

#include <chrono>
#include <string>

namespace vantora {

// For example "2025-01-31T09:05:00Z". Fractions of a second are dropped (rounded down).
std::string iso8601UTC(std::chrono::system_clock::time_point time);

} // namespace vantora
