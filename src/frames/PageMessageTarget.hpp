#pragma once
// A page message after validation (its cases are defined in frames/PageMessages.hpp) and where
// validated messages go: for headers that pass messages along or implement the target.

#include "model/JSONValueFwd.hpp"

#include <optional>
#include <string>
#include <variant>

namespace vantora {

struct PageScroll;
struct PageNav;
struct PageDomContext;
struct PageDomScreenshot;
struct PageDomPictureArea;
struct PageDomNoPicture;
struct PageUnknownMessage;

using PageMessage = std::variant<PageScroll, PageNav, PageDomContext, PageDomScreenshot, PageDomPictureArea,
                                 PageDomNoPicture, PageUnknownMessage>;

// Where validated messages go: the native bridge implements this with its frame manager and
// canvas. Main thread only.
class PageMessageTarget {
public:
    virtual ~PageMessageTarget() = default;
    // The frame manager's setPinScroll(frameId:x:y:).
    virtual void setPinScroll(const std::string& frameId, double x, double y) = 0;
    // The frame's web view's current address as absolute text; nothing without one.
    virtual std::optional<std::string> currentAddress(const std::string& frameId) = 0;
    // The bridge's setFrameLiveURL(id:url:).
    virtual void setFrameLiveURL(const std::string& frameId, const std::string& url) = 0;
    // Whether the canvas still exists and holds a pending comment with this id.
    virtual bool isPendingComment(const std::string& annId) = 0;
    virtual void handleInspectContext(const std::string& annId, const JSONValue& context) = 0;
    virtual void handleInspectScreenshot(const std::string& annId, const std::string& dataURL) = 0;
    // Makes the element picture of a pending comment from what the frame's page shows in `area`
    // and hands it to handleInspectScreenshot when it is ready, or to handlePictureUnavailable
    // when none can be made.
    virtual void captureElementPicture(const std::string& frameId, const PageDomPictureArea& area) = 0;
    // No picture can be made for a pending comment.
    virtual void handlePictureUnavailable(const std::string& annId) = 0;
};

} // namespace vantora
