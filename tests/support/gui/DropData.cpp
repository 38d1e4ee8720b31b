/*
 * Builds the boxed value a file drop carries from plain paths.
 */
#include "support/gui/DropData.hpp"

#include <gdk/gdk.h>

namespace vantora::test {

Glib::ValueBase fileListValue(const std::vector<std::filesystem::path>& paths) {
    GSList* files = nullptr;
    for (const auto& path : paths) files = g_slist_append(files, g_file_new_for_path(path.c_str()));
    Glib::ValueBase value;
    value.init(GDK_TYPE_FILE_LIST);
    // The value takes ownership of the new list, which holds its own file references, so the
    // temporary ones are released below.
    g_value_take_boxed(value.gobj(), gdk_file_list_new_from_list(files));
    g_slist_free_full(files, g_object_unref);
    return value;
}

} // namespace vantora::test
