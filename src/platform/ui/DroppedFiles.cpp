/*
 * Copies the local paths out of a GdkFileList value, so the result does not depend on the value's
 * lifetime.
 */
#include "platform/ui/DroppedFiles.hpp"

#include <gtk/gtk.h>

namespace vantora {

std::vector<std::string> localFilePaths(const GValue* value) {
    std::vector<std::string> paths;
    if (!value || !G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) return paths;
    auto* list = static_cast<GdkFileList*>(g_value_get_boxed(value));
    if (!list) return paths;
    GSList* files = gdk_file_list_get_files(list);
    for (GSList* item = files; item; item = item->next) {
        gchar* path = g_file_get_path(G_FILE(item->data));
        if (path) paths.emplace_back(path);
        g_free(path);
    }
    // Only the list cells are ours to free; the files still belong to the file list.
    g_slist_free(files);
    return paths;
}

} // namespace vantora
