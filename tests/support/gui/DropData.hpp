#pragma once
// What a drop of files from a file manager hands a drop target, for tests and benchmarks.

#include <glibmm/value.h>

#include <filesystem>
#include <vector>

namespace vantora::test {

// A file list value (GDK_TYPE_FILE_LIST) of these paths, in order.
Glib::ValueBase fileListValue(const std::vector<std::filesystem::path>& paths);

} // namespace vantora::test
