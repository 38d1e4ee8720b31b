#pragma once
// The files of a drop or a clipboard read (a GdkFileList value).

#include <string>
#include <vector>

typedef struct _GValue GValue;

namespace vantora {

// The local paths of the files `value` holds, in order; remote files are left out (nothing that
// reads a drop fetches them), and a value that is not a file list gives none.
std::vector<std::string> localFilePaths(const GValue* value);

} // namespace vantora
