#pragma once
// The picture of an image frame drawn by the card itself: the decoded picture fitted inside the
// page's logical size as the image page would show it (object-fit: contain, centred, transparent
// around it), then scaled with the page area. No web process is needed to show a picture; the
// image page is made only when the picture must answer the page bridge (see FrameManager).
// Takes no pointer events. Main thread only.

#include "platform/Geometry.hpp"

#include <gtkmm/widget.h>

#include <functional>

typedef struct _GdkTexture GdkTexture;

namespace vantora {

class FramePictureView : public Gtk::Widget {
public:
    FramePictureView();
    ~FramePictureView() override;

    // The picture (a reference is taken; nothing clears it) and the page's logical size. The
    // texture may hold the picture at a level of detail below its own size `pictureSize` (empty:
    // the texture's size); it is fitted by the picture's own proportions.
    void setTexture(GdkTexture* texture, Size pictureSize = {});
    GdkTexture* texture() const { return texture_; }
    Size pictureSize() const;
    // Called while drawing when the picture on screen covers more device pixels than the texture
    // holds (and the picture has more), with the page area's size in device pixels; again only
    // for a larger page. The owner decodes a finer level and sets it.
    std::function<void(Size pageOnScreen)> onDetailNeeded;
    // Called while drawing when the texture holds a finer level than the picture on screen needs
    // (it was zoomed out), again only for a new page size. The owner may swap in a coarser level
    // once the zoom has come to rest, as long as it still covers what is shown (coveredBy).
    std::function<void()> onDetailSurplus;
    // The device pixels the fitted picture covers in a page area `pageOnScreen` device pixels
    // large (empty: the view as it is laid out now; empty before that).
    Size shownPixels(Size pageOnScreen = {}) const;
    // Whether a texture of `size` covers the picture shown so (every texture that holds the
    // whole picture does).
    bool coveredBy(Size size, Size pageOnScreen = {}) const;
    void setLogicalSize(Size size);
    // Where the picture lies in a page of `logical` size: contained and centred, like the image
    // page's `object-fit: contain`. Empty for an empty picture or page.
    static Rect fittedRect(Size picture, Size logical);

protected:
    void measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    GdkTexture* texture_ = nullptr;  // owned reference
    Size picture_;                   // the picture's own size (empty: the texture's)
    Size detailAsked_;               // the page size the last onDetailNeeded asked for
    Size surplusTold_;               // the page size the last onDetailSurplus was for
    Size logical_;
    std::size_t draws_ = 0;
};

} // namespace vantora
