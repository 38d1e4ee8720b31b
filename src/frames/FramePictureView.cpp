#include "frames/FramePictureView.hpp"

#include <gtk/gtk.h>
#include <gtkmm/snapshot.h>

#include <algorithm>

namespace vantora {

FramePictureView::FramePictureView() {
    set_name("framePicture");
    set_can_target(false);
    set_can_focus(false);
}

FramePictureView::~FramePictureView() {
    if (texture_) g_object_unref(texture_);
}

void FramePictureView::setTexture(GdkTexture* texture) {
    if (texture == texture_) return;
    if (texture) g_object_ref(texture);
    if (texture_) g_object_unref(texture_);
    texture_ = texture;
    queue_draw();
}

void FramePictureView::setLogicalSize(Size size) {
    if (size == logical_) return;
    logical_ = size;
    queue_draw();
}

Rect FramePictureView::fittedRect(Size picture, Size logical) {
    if (!(picture.width > 0 && picture.height > 0 && logical.width > 0 && logical.height > 0)) return {};
    const double s = std::min(logical.width / picture.width, logical.height / picture.height);
    const double w = picture.width * s, h = picture.height * s;
    return {(logical.width - w) / 2, (logical.height - h) / 2, w, h};
}

void FramePictureView::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                     int& naturalBaseline) const {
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
    const Rect fit = fittedRect({static_cast<double>(gdk_texture_get_width(texture_)),
                                 static_cast<double>(gdk_texture_get_height(texture_))},
                                logical);
    if (fit.width <= 0 || fit.height <= 0) return;
    const double sx = width / logical.width, sy = height / logical.height;
    const graphene_rect_t bounds = GRAPHENE_RECT_INIT(static_cast<float>(fit.x * sx), static_cast<float>(fit.y * sy),
                                                      static_cast<float>(fit.width * sx), static_cast<float>(fit.height * sy));
    gtk_snapshot_append_texture(snapshot->gobj(), texture_, &bounds);
    ++draws_;
}

} // namespace vantora
