#pragma once
// The page area of a card: the web view laid out at the page's logical size and drawn scaled to
// fill the area, clipped with the two bottom corners rounded. In comment mode the page takes no
// pointer events (they reach the canvas underneath, so a pin can be placed). While the page's
// web process is gone, a placeholder with a short text covers the page area.

#include "frames/FrameCardLogic.hpp"
#include "frames/FrameLiveOverlay.hpp"
#include "frames/FramePictureView.hpp"
#include "look/FramePinOverlay.hpp"
#include "platform/Geometry.hpp"
#include "platform/ui/ScaledChildHost.hpp"

#include <gtkmm/label.h>
#include <gtkmm/widget.h>

#include <memory>
#include <string>
#include <vector>

namespace vantora {

class FrameWebView;

class DragCapableView;

using FrameCardHole = CardHole;

class FrameContainer : public Gtk::Widget {
public:
    explicit FrameContainer(std::unique_ptr<FrameWebView> webView);
    ~FrameContainer() override;

    FrameWebView* webView() const { return webView_.get(); }
    // Puts a web view into the page area (or none): the old one is destroyed and let go. A
    // picture card gets its image page this way only while it needs one.
    void setWebView(std::unique_ptr<FrameWebView> webView);
    // The picture drawn under the page (image frames), or none.
    FramePictureView& picture() { return picture_; }
    ScaledChildHost& pageHost() { return host_; }
    Size logicalSize() const { return logicalSize_; }
    bool annotationMode() const { return annotationMode_; }

    // The page area's size in points and the page's logical size; a new logical size lays the
    // page out again, a new area only changes the scale.
    void updateLayout(Size area, Size logicalSize, const std::vector<FrameCardHole>& holes);
    void updateAnnotationCursor(bool on);
    // Covers the page with a placeholder showing `text`; an empty text removes it.
    void setPlaceholder(const std::string& text);
    bool placeholderShown() const { return placeholder_ && placeholder_->get_visible(); }
    std::string placeholderText() const { return placeholderShown() ? std::string(placeholder_->get_text()) : std::string(); }
    // The body drag view of image frames, directly above the page.
    void setBodyDragView(DragCapableView* view);
    // The comment pin overlay, above everything else in the page area (owned).
    void setPinOverlay(std::unique_ptr<FramePinOverlay> overlay);
    FramePinOverlay* pinOverlay() const { return pinOverlay_.get(); }
    // The live device preview over the page, under the pins (made on first use; removed by
    // `removeLiveOverlay`).
    FrameLiveOverlay& liveOverlay();
    FrameLiveOverlay* currentLiveOverlay() const { return liveOverlay_.get(); }
    void removeLiveOverlay();

protected:
    void measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    void attachPage();
    std::unique_ptr<FrameWebView> webView_;
    FramePictureView picture_;
    ScaledChildHost host_;
    std::unique_ptr<Gtk::Label> placeholder_;  // made the first time a page's process ends
    DragCapableView* bodyDrag_ = nullptr; // borrowed: the card owns it
    std::unique_ptr<FramePinOverlay> pinOverlay_;
    std::unique_ptr<FrameLiveOverlay> liveOverlay_;
    Size area_;
    Size logicalSize_;
    std::vector<FrameCardHole> holes_;
    bool annotationMode_ = false;
};

} // namespace vantora
