#include "layers/FramesSidebar.hpp"

namespace vantora {

FramesSidebar::FramesSidebar() : Gtk::Box(Gtk::Orientation::VERTICAL) {
    set_name("framesSidebar");
    add_css_class("vt-bg2");
    header_.set_name("framesSidebarHeader");
    header_.set_margin_top(12);
    header_.set_margin_start(14);
    header_.set_margin_end(14);
    header_.set_margin_bottom(8);
    titleSlot_.set_hexpand(true);
    header_.append(titleSlot_);
    append(header_);
    framesLabel_.set_text("Frames");
    framesLabel_.set_xalign(0);
    framesLabel_.add_css_class("vt-text3");
    framesLabel_.set_margin_start(14);
    framesLabel_.set_margin_top(8);
    append(framesLabel_);
}

FramesSidebar::~FramesSidebar() {
    removeTitleView();
    header_.remove(titleSlot_);
    remove(header_);
    remove(framesLabel_);
}

void FramesSidebar::installTitleView(Gtk::Widget& view) {
    while (Gtk::Widget* child = titleSlot_.get_first_child()) titleSlot_.remove(*child);
    titleSlot_.append(view);
    view.set_hexpand(true);
    titleView_ = &view;
}

void FramesSidebar::removeTitleView() {
    if (titleView_ && titleView_->get_parent() == &titleSlot_) titleSlot_.remove(*titleView_);
    titleView_ = nullptr;
}

void FramesSidebar::setSelectedFrameID(const std::optional<std::string>& id) { selectedFrameID_ = id; }

void FramesSidebar::setSourceStatus(SourceStatus status, const std::string& sourceID) {
    sourceStatus_ = std::make_pair(status, sourceID);
}

FramesSidebarViewController::FramesSidebarViewController(std::weak_ptr<VantoraDocument> document)
    : document_(std::move(document)), sidebar_(std::make_unique<FramesSidebar>()) {}

FramesSidebarViewController::~FramesSidebarViewController() = default;

} // namespace vantora
