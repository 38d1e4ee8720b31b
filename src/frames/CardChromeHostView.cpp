#include "frames/CardChromeHostView.hpp"

#include "frames/CardViewSupport.hpp"
#include "frames/FrameCardView.hpp"

namespace vantora {

using namespace CardViewSupport;
using namespace FrameCardLogic;

CardChromeHostView::CardChromeHostView(FrameCardView* card) : card_(card) {
    set_name("cardChromeHost");
    for (Gtk::Widget* control : {static_cast<Gtk::Widget*>(&left_), static_cast<Gtk::Widget*>(&right_),
                                 static_cast<Gtk::Widget*>(&top_), static_cast<Gtk::Widget*>(&bottom_),
                                 static_cast<Gtk::Widget*>(&corner_), static_cast<Gtk::Widget*>(&bar_)}) {
        control->set_parent(*this);
    }
    set_visible(false);
    set_opacity(0);
    set_can_target(false);
}

CardChromeHostView::~CardChromeHostView() {
    if (!gobj()) return;
    while (Gtk::Widget* child = get_first_child()) child->unparent();
}

Rect CardChromeHostView::layerRect() const { return card_ ? chromeHostRect(card_->visualRect()) : Rect{}; }

LinkHandleView& CardChromeHostView::handle(std::string_view side) {
    if (side == "left") return left_;
    if (side == "top") return top_;
    if (side == "bottom") return bottom_;
    return right_;
}

void CardChromeHostView::setToolbar(Gtk::Widget* toolbar) {
    if (toolbar_ && toolbar_->get_parent() == this) toolbar_->unparent();
    toolbar_ = toolbar;
    if (toolbar_) toolbar_->set_parent(*this);
}

void CardChromeHostView::placeControls(const CardLayout& layout) {
    layout_ = layout;
    queue_allocate();
}

void CardChromeHostView::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                                       int& minimumBaseline, int& naturalBaseline) const {
    const Rect r = layerRect();
    minimum = 0;
    natural = pixelLength(orientation == Gtk::Orientation::HORIZONTAL ? r.width : r.height);
    minimumBaseline = naturalBaseline = -1;
}

void CardChromeHostView::size_allocate_vfunc(int, int, int) {
    auto shifted = [](Rect r) {
        r.x += chromeMargin;
        r.y += chromeMargin;
        return r;
    };
    const std::pair<Gtk::Widget*, Rect> controls[] = {
        {&left_, layout_.leftHandle},   {&right_, layout_.rightHandle}, {&top_, layout_.topHandle},
        {&bottom_, layout_.bottomHandle}, {&corner_, layout_.cornerGrip}, {&bar_, layout_.bottomBar}};
    for (const auto& [control, rect] : controls) {
        int min = 0, nat = 0, b1 = 0, b2 = 0;
        control->measure(Gtk::Orientation::HORIZONTAL, -1, min, nat, b1, b2);
        control->measure(Gtk::Orientation::VERTICAL, -1, min, nat, b1, b2);
        place(*control, shifted(rect));
    }
    if (toolbar_ && toolbar_->get_parent() == this) {
        int min = 0, nat = 0, b1 = 0, b2 = 0;
        toolbar_->measure(Gtk::Orientation::HORIZONTAL, -1, min, nat, b1, b2);
        toolbar_->measure(Gtk::Orientation::VERTICAL, -1, min, nat, b1, b2);
        place(*toolbar_, shifted(layout_.toolbar));
    }
}

bool CardChromeHostView::contains_vfunc(double, double) const { return false; }

} // namespace vantora
