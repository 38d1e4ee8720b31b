/*
 * Draws one texture fitted and centred inside a page's logical size, then stretches the result to
 * the widget's area. Setters only store state and queue a redraw; the next snapshot compares the
 * pixels the screen needs with those the texture holds and reports a shortage or a surplus through
 * a callback. The page sizes already reported are remembered, so redraws at an unchanged size
 * repeat no report, and a new texture clears them.
 */
#include "frames/FramePictureView.hpp"

#include "frames/PictureDecoding.hpp"

#include <gtk/gtk.h>
#include <gtkmm/snapshot.h>

#include <algorithm>
#include <cmath>

namespace vantora {

FramePictureView::FramePictureView() {
    set_name("framePicture");
    set_can_target(false);
    set_can_focus(false);
}

FramePictureView::~FramePictureView() {
    if (texture_) g_object_unref(texture_);
}

void FramePictureView::setTexture(GdkTexture* texture, Size pictureSize) {
    if (texture == texture_ && pictureSize == picture_) return;
    // The new reference is taken before the old one is dropped: the same texture can arrive with
    // another picture size, and releasing first could free it.
    if (texture) g_object_ref(texture);
    if (texture_) g_object_unref(texture_);
    texture_ = texture;
    picture_ = pictureSize;
    detailAsked_ = {};
    surplusTold_ = {};
    queue_draw();
}

Size FramePictureView::pictureSize() const {
    if (picture_.width > 0 && picture_.height > 0) return picture_;
    if (!texture_) return {};
    return {static_cast<double>(gdk_texture_get_width(texture_)), static_cast<double>(gdk_texture_get_height(texture_))};
}

Size FramePictureView::shownPixels(Size pageOnScreen) const {
    // Written as a negated test so that a NaN size also falls back to the widget's own size.
    if (!(pageOnScreen.width > 0 && pageOnScreen.height > 0)) {
        const int scale = get_scale_factor();
        pageOnScreen = {get_width() * static_cast<double>(scale), get_height() * static_cast<double>(scale)};
    }
    if (!(pageOnScreen.width > 0 && pageOnScreen.height > 0)) return {};
    const Size logical = logical_.width > 0 && logical_.height > 0 ? logical_ : pageOnScreen;
    return PictureDecoding::fittedPixels(pictureSize(), logical, pageOnScreen);
}

bool FramePictureView::coveredBy(Size size, Size pageOnScreen) const {
    const Size picture = pictureSize();
    // A texture with all of the picture's pixels covers it at any zoom. Before layout the shown
    // size is empty, so any texture passes the second test too.
    if (size.width >= picture.width && size.height >= picture.height) return true;
    const Size shown = shownPixels(pageOnScreen);
    // A pixel of rounding either way is no loss of detail.
    return size.width + 1 >= shown.width && size.height + 1 >= shown.height;
}

void FramePictureView::setLogicalSize(Size size) {
    if (size == logical_) return;
    logical_ = size;
    queue_draw();
}

Rect FramePictureView::fittedRect(Size picture, Size logical) {
    if (!(picture.width > 0 && picture.height > 0 && logical.width > 0 && logical.height > 0)) return {};
    // The smaller ratio keeps the whole picture inside. A 400 × 200 picture in a 300 × 300 page
    // gives min(0.75, 1.5) = 0.75, so the result is 300 × 150 at (0, 75).
    const double s = std::min(logical.width / picture.width, logical.height / picture.height);
    const double w = picture.width * s, h = picture.height * s;
    return {(logical.width - w) / 2, (logical.height - h) / 2, w, h};
}

void FramePictureView::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                     int& naturalBaseline) const {
    // No size is requested, so the picture's dimensions never push the layout; the parent decides
    // the area.
    minimum = natural = 0;
    minimumBaseline = naturalBaseline = -1;
}

void FramePictureView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    if (!texture_) return;
    const double width = get_width(), height = get_height();
    if (!(width > 0 && height > 0)) return;
    // Fitted in the page's own CSS pixels, then scaled with the page area (x and y apart, as
    // the page would be).
    const Size logical = logical_.width > 0 && logical_.height > 0 ? logical_ : Size{width, height};
    const Size picture = pictureSize();
    const Rect fit = fittedRect(picture, logical);
    if (fit.width <= 0 || fit.height <= 0) return;
    const double sx = width / logical.width, sy = height / logical.height;
    // A level of detail below what the screen shows: ask for a finer one (drawn meanwhile).
    const int textureWidth = gdk_texture_get_width(texture_), textureHeight = gdk_texture_get_height(texture_);
    const int scale = get_scale_factor();
    const double neededWidth = std::ceil(fit.width * sx * scale), neededHeight = std::ceil(fit.height * sy * scale);
    // A side counts as short only if the picture has more pixels than the texture there. With a
    // picture 4000 wide, a texture 1000 wide and 1200 needed, 1001 < 1200 asks for more.
    const bool coarser = (textureWidth < picture.width && textureWidth + 1 < neededWidth) ||
                         (textureHeight < picture.height && textureHeight + 1 < neededHeight);
    const Size page{width * scale, height * scale};
    if (coarser && onDetailNeeded && (page.width > detailAsked_.width || page.height > detailAsked_.height)) {
        // Stored before the call, so that if the callback sets a texture at once, the reset made
        // by setTexture stands.
        detailAsked_ = page;
        onDetailNeeded(page);
    } else if (!coarser && onDetailSurplus && page != surplusTold_) {
        // Finer than the screen needs (zoomed out): the level it would take now is smaller.
        const Size level = PictureDecoding::levelSize(picture, {neededWidth, neededHeight});
        if (level.width < textureWidth && level.height < textureHeight) {
            surplusTold_ = page;
            onDetailSurplus();
        }
    }
    const graphene_rect_t bounds = GRAPHENE_RECT_INIT(static_cast<float>(fit.x * sx), static_cast<float>(fit.y * sy),
                                                      static_cast<float>(fit.width * sx), static_cast<float>(fit.height * sy));
    gtk_snapshot_append_texture(snapshot->gobj(), texture_, &bounds);
    ++draws_;
}

} // namespace vantora
