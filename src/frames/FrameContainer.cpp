#include "frames/FrameContainer.hpp"

#include "frames/CardGeometry.hpp"
#include "frames/CardViewSupport.hpp"
#include "frames/DragCapableView.hpp"
#include "frames/FrameWebView.hpp"

#include <gtkmm/snapshot.h>

#include <algorithm>

namespace vantora {

using namespace CardViewSupport;
using namespace FrameCardLogic;

FrameContainer::FrameContainer(std::unique_ptr<FrameWebView> webView) : webView_(std::move(webView)) {
    set_overflow(Gtk::Overflow::HIDDEN);
    // A picture card's picture lies under the page (whose background is transparent).
    picture_.set_parent(*this);
    host_.set_parent(*this);
    // A zoom gesture shows each page's last picture; the page draws again when the zoom rests.
    host_.setCachesWhileScaling(true);
    if (webView_) attachPage();
}

void FrameContainer::attachPage() {
    host_.setChild(webView_->widget());
    // Above 1:1 the page is drawn at about the pixels it covers once the zoom rests: the
    // view gets factor × the page's size and WebKit's zoom level at the same factor, so the
    // page keeps its CSS viewport.
    host_.setRenderFactorHandler([view = webView_.get()](double factor) { view->setRenderFactor(factor); });
}

void FrameContainer::setWebView(std::unique_ptr<FrameWebView> webView) {
    if (webView_) {
        webView_->destroy();
        host_.setRenderFactorHandler({});
        host_.setChild(static_cast<GtkWidget*>(nullptr));
    }
    webView_ = std::move(webView);
    if (webView_) attachPage();
    queue_allocate();
}

FrameContainer::~FrameContainer() {
    if (!gobj()) return;
    if (host_.gobj()) host_.setChild(static_cast<GtkWidget*>(nullptr));
    if (bodyDrag_ && bodyDrag_->gobj() && bodyDrag_->get_parent()) bodyDrag_->unparent();
    if (pinOverlay_ && pinOverlay_->gobj() && pinOverlay_->get_parent()) pinOverlay_->unparent();
    if (liveOverlay_ && liveOverlay_->gobj() && liveOverlay_->get_parent()) liveOverlay_->unparent();
    if (host_.gobj() && host_.get_parent()) host_.unparent();
    if (picture_.gobj() && picture_.get_parent()) picture_.unparent();
    if (placeholder_ && placeholder_->gobj() && placeholder_->get_parent()) placeholder_->unparent();
}

void FrameContainer::setPlaceholder(const std::string& text) {
    if (!placeholder_) {
        if (text.empty()) return;
        // The placeholder is the first child (drawn on its own, never picked): the children
        // above the page keep their order.
        placeholder_ = std::make_unique<Gtk::Label>();
        placeholder_->set_wrap(true);
        placeholder_->set_justify(Gtk::Justification::CENTER);
        placeholder_->add_css_class("dim-label");
        placeholder_->set_can_target(false);
        placeholder_->insert_at_start(*this);
    }
    placeholder_->set_text(text);
    placeholder_->set_visible(!text.empty());
    queue_allocate();
    queue_draw();
}

void FrameContainer::updateLayout(Size area, Size logicalSize, const std::vector<FrameCardHole>& holes) {
    holes_ = holes;  // always empty: the mask is the plain clip with rounded bottom corners
    area_ = area;
    if (logicalSize != logicalSize_) {
        logicalSize_ = logicalSize;
        const int w = logicalPixels(logicalSize.width).value_or(1);
        const int h = logicalPixels(logicalSize.height).value_or(1);
        host_.setLogicalSize(w, h);
        picture_.setLogicalSize(logicalSize);
    }
    const Size factors = CardGeometry::pageScale({0, 0, area.width, area.height}, logicalSize_.width,
                                                 logicalSize_.height);
    if (factors.width > 0 && factors.height > 0) host_.setScale(factors.width, factors.height);
    queue_allocate();
}

void FrameContainer::updateAnnotationCursor(bool on) {
    annotationMode_ = on;
    // In comment mode the page takes no pointer events; the card lets them through to the
    // canvas, whose comment mode shows the crosshair.
    set_can_target(!on);
    setCursorName(*this, on ? "crosshair" : nullptr);
}

void FrameContainer::setBodyDragView(DragCapableView* view) {
    if (view == bodyDrag_) return;
    if (bodyDrag_) bodyDrag_->unparent();
    bodyDrag_ = view;
    if (bodyDrag_) bodyDrag_->insert_after(*this, host_);
    queue_allocate();
}

void FrameContainer::setPinOverlay(std::unique_ptr<FramePinOverlay> overlay) {
    if (pinOverlay_ && pinOverlay_->get_parent()) pinOverlay_->unparent();
    pinOverlay_ = std::move(overlay);
    if (pinOverlay_) pinOverlay_->insert_at_end(*this);  // the last child: on top
    queue_allocate();
}

FrameLiveOverlay& FrameContainer::liveOverlay() {
    if (!liveOverlay_) {
        liveOverlay_ = std::make_unique<FrameLiveOverlay>();
        if (pinOverlay_ && pinOverlay_->get_parent()) liveOverlay_->insert_before(*this, *pinOverlay_);
        else liveOverlay_->insert_at_end(*this);
        queue_allocate();
    }
    return *liveOverlay_;
}

void FrameContainer::removeLiveOverlay() {
    if (!liveOverlay_) return;
    if (liveOverlay_->get_parent()) liveOverlay_->unparent();
    liveOverlay_.reset();
    queue_draw();
}

void FrameContainer::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                   int& naturalBaseline) const {
    minimum = natural = 0;
    minimumBaseline = naturalBaseline = -1;
}

void FrameContainer::size_allocate_vfunc(int width, int height, int) {
    const Rect all{0, 0, static_cast<double>(width), static_cast<double>(height)};
    int min = 0, nat = 0, b1 = 0, b2 = 0;
    host_.measure(Gtk::Orientation::HORIZONTAL, -1, min, nat, b1, b2);
    host_.measure(Gtk::Orientation::VERTICAL, -1, min, nat, b1, b2);
    place(host_, all);
    picture_.measure(Gtk::Orientation::HORIZONTAL, -1, min, nat, b1, b2);
    picture_.measure(Gtk::Orientation::VERTICAL, -1, min, nat, b1, b2);
    place(picture_, all);
    if (bodyDrag_) {
        bodyDrag_->measure(Gtk::Orientation::HORIZONTAL, -1, min, nat, b1, b2);
        bodyDrag_->measure(Gtk::Orientation::VERTICAL, -1, min, nat, b1, b2);
        place(*bodyDrag_, all);
    }
    if (liveOverlay_) {
        liveOverlay_->measure(Gtk::Orientation::HORIZONTAL, -1, min, nat, b1, b2);
        liveOverlay_->measure(Gtk::Orientation::VERTICAL, -1, min, nat, b1, b2);
        place(*liveOverlay_, all);
    }
    if (pinOverlay_) {
        pinOverlay_->measure(Gtk::Orientation::HORIZONTAL, -1, min, nat, b1, b2);
        pinOverlay_->measure(Gtk::Orientation::VERTICAL, -1, min, nat, b1, b2);
        place(*pinOverlay_, all);
    }
    if (placeholderShown()) {
        placeholder_->measure(Gtk::Orientation::HORIZONTAL, -1, min, nat, b1, b2);
        placeholder_->measure(Gtk::Orientation::VERTICAL, width, min, nat, b1, b2);
        const double h = std::min<double>(nat, height);
        place(*placeholder_, {0, (height - h) / 2, static_cast<double>(width), h});
    }
}

void FrameContainer::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    GtkSnapshot* s = snapshot->gobj();
    const Rect bounds{0, 0, static_cast<double>(get_width()), static_cast<double>(get_height())};
    GskRoundedRect clip = rounded(bounds, 0, 0, cornerRadius, cornerRadius);
    gtk_snapshot_push_rounded_clip(s, &clip);
    if (placeholderShown()) {
        // The page of an ended web process is blank or stale: only the placeholder is drawn.
        GdkRGBA background{0.95f, 0.95f, 0.96f, 1.0f};
        const graphene_rect_t area = grect(bounds);
        gtk_snapshot_append_color(s, &background, &area);
        snapshot_child(*placeholder_, snapshot);
    } else {
        for (Gtk::Widget* child = get_first_child(); child; child = child->get_next_sibling()) {
            if (child != placeholder_.get()) snapshot_child(*child, snapshot);
        }
    }
    gtk_snapshot_pop(s);
}

} // namespace vantora
