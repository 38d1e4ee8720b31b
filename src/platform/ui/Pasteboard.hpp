#pragma once
// The general pasteboard: plain text written to the desktop clipboard (Gdk::Clipboard). Writing
// replaces whatever the clipboard held and reports whether the clipboard took the text. Tests
// install a `MemoryPasteboard`, which keeps the text and can be told to refuse writes. Main
// thread only.

#include <optional>
#include <string>

namespace vantora {

class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // Clears the clipboard and sets `text` as its plain-text content; false when refused.
    virtual bool writeString(const std::string& text) = 0;

    // The clipboard of the default display, unless a test installed another.
    static Pasteboard& general();
    // Installs `pasteboard` (not owned) as the general one; nullptr restores the real clipboard.
    static void setGeneral(Pasteboard* pasteboard);
};

// The default display's clipboard.
class GdkPasteboard final : public Pasteboard {
public:
    bool writeString(const std::string& text) override;
};

// A clipboard in memory for tests.
class MemoryPasteboard final : public Pasteboard {
public:
    bool writeString(const std::string& text) override {
        ++writes;
        if (refuseWrites) return false;
        contents = text;
        return true;
    }
    std::optional<std::string> contents;
    bool refuseWrites = false;
    int writes = 0;
};

} // namespace vantora
