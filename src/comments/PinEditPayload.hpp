#pragma once
// What the pin editor shows for one comment (built by the canvas), what it asks of the canvas
// (PinEditorDelegate), and the editor's rules that need no window.

#include <gdkmm/texture.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>

namespace vantora {

struct PinEditPayload {
    std::string id;           // a draft's id for a new pin
    std::int64_t num = 0;
    std::string color = "blue";
    std::string comment;
    std::string elementLabel;  // carried, not shown
    Glib::RefPtr<Gdk::Texture> screenshot;  // none: no thumbnail
    bool pictureUnavailable = false;  // the page could not picture the element: the editor says so
    std::map<std::string, std::string> computedStyles;  // carried, not shown
    std::map<std::string, std::string> edits;
    bool isNew = false;
    bool resolved = false;
};

// The requests of the pin editor; the canvas carries them out. The editor never touches the store.
class PinEditorDelegate {
public:
    virtual ~PinEditorDelegate() = default;
    virtual void pinEditorDidSave(const std::string& id, const std::string& comment, const std::string& color,
                                  const std::map<std::string, std::string>& edits) = 0;
    virtual void pinEditorDidRequestCopy(const std::string& id, const std::string& comment,
                                         const std::map<std::string, std::string>& edits) = 0;
    virtual void pinEditorDidSetResolved(const std::string& id, bool resolved) = 0;
    virtual void pinEditorDidRequestDelete(const std::string& id) = 0;
    virtual void pinEditorDidChangeColor(const std::string& id, const std::string& color) = 0;
    virtual void pinEditorDidCancel(const std::string& id, bool isNew) = 0;
};

namespace PinEditorRules {

// Said in place of the thumbnail when no picture of the commented element could be made.
inline constexpr const char* pictureUnavailableText = "Couldn\u2019t take a picture of this element.";

// A new pin needs some text that is not white space; a stored comment may be saved empty.
bool saveEnabled(const std::string& workingComment, bool hasPayload, bool isNew);
// The note area's height for a text whose laid-out height (13-point font, 408 wide) is `textHeight`.
inline double noteHeight(double textHeight) { return std::min(std::max(std::ceil(textHeight) + 28, 96.0), 260.0); }
// The card's offset along one axis after a drag: stays 16 points inside the editor.
inline double clampOffset(double offset, double editorLength, double cardLength) {
    const double limit = std::max(0.0, (editorLength - cardLength) / 2 - 16);
    return std::min(std::max(offset, -limit), limit);
}

} // namespace PinEditorRules

} // namespace vantora
