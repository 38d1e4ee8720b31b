#pragma once
// What a paste would find on a clipboard, answered at once, so that a paste key can be taken
// only when the paste will make something and be let through otherwise.
//
// GDK reads another application's clipboard asynchronously. A clipboard this process owns is
// read at once from its content; another application's is read ahead each time it changes (the
// list of copied files and the first bytes of its plain text, nothing more) once `watch` was
// called for it. Until that read has ended, `peek` reports the offered formats only (`known`
// false). Main thread only.

#include <string>
#include <vector>

typedef struct _GdkClipboard GdkClipboard;

namespace vantora {

struct ClipboardOffer {
    bool known = false;              // the contents below were read (else: formats only)
    bool fileList = false;           // offers a list of files
    std::vector<std::string> files;  // their local paths, in order (when known)
    bool svgData = false;            // offers "image/svg+xml" data
    bool picture = false;            // offers a picture (texture, PNG or TIFF)
    bool text = false;               // offers plain text
    bool svgText = false;            // its plain text, trimmed, begins with "<svg" (when known)
};

class ClipboardPeek {
public:
    // The clipboard's offer as far as it is known now.
    static ClipboardOffer peek(GdkClipboard* clipboard);
    // Reads another application's contents ahead from now on, each time they change.
    static void watch(GdkClipboard* clipboard);
    // How many bytes of plain text are read ahead.
    static constexpr unsigned textPrefixBytes = 512;
};

} // namespace vantora
