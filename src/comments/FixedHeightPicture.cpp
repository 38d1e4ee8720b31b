/*
 * Parents one Gtk::Picture directly, reports height_ as its only size request and gives the
 * picture the whole box.
 */
#include "comments/FixedHeightPicture.hpp"

namespace vantora {

FixedHeightPicture::FixedHeightPicture(int height) : height_(height) {
    set_overflow(Gtk::Overflow::HIDDEN);
    picture_.set_can_shrink(true);
    picture_.set_parent(*this);
}

FixedHeightPicture::~FixedHeightPicture() {
    // A child attached with set_parent must be detached before its parent goes.
    if (picture_.gobj() && picture_.get_parent()) picture_.unparent();
}

void FixedHeightPicture::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                                       int& minimumBaseline, int& naturalBaseline) const {
    // With height_ 72 the vertical request is 72 and 72, the horizontal one 0.
    minimum = natural = orientation == Gtk::Orientation::VERTICAL ? height_ : 0;
    minimumBaseline = naturalBaseline = -1;
}

void FixedHeightPicture::size_allocate_vfunc(int width, int height, int) {
    picture_.size_allocate(Gtk::Allocation(0, 0, width, height), -1);
}

} // namespace vantora
