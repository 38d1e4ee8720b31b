#pragma once
// The canvas layer that holds the frame cards and, as their siblings, each card's chrome host
// (toolbar, link handles, resize grips). It keeps every chrome host above every card, so a
// card's controls are never covered by another card's page, places each child at its own
// rectangle, and is itself never hit: a click on empty canvas passes to the layers beneath.
// Stacking follows the child order (the last child is drawn on top). Cards off screen and their
// chrome hosts are neither placed nor drawn, and while any card is off screen the layer walks
// only the children on screen (a list it keeps in stacking order), so a pan or zoom costs
// nothing per card off screen. Children are added through the layer (cards bring their chrome
// hosts along); a child added behind its back is seen at the next restack.

#include "canvas/ToolbarKeepOuts.hpp"
#include "frames/NativeBridgeCanvas.hpp"
#include "platform/Geometry.hpp"
#include "platform/ui/WidgetRelease.hpp"

#include <gtkmm/widget.h>


#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vantora {

class FrameCardView;

class FrameLayerView : public Gtk::Widget, public FrameHostLayer {
public:
    FrameLayerView();
    ~FrameLayerView() override;

    // FrameHostLayer: adding or moving a card raises the chrome hosts above it.
    void addCardView(Gtk::Widget& view) override;
    void bringCardToFront(Gtk::Widget& view) override;
    void bringCardsToFront(const std::vector<Gtk::Widget*>& cards) override;
    void removeCardView(Gtk::Widget& view) override;
    void cardGeometryChanged() override;
    void cardOnScreenChanged(Gtk::Widget& card, bool onScreen) override;

    // Called when the layer's allocated size changes, before its children are placed: the
    // canvas puts the cards that came on screen in place (and takes those that left off).
    std::function<void()> onSizeChanged;
    // Adds what no card's toolbar may cover besides the other cards (layer coordinates): the
    // canvas's bars floating over the cards. Asked each time the layer places its children
    // while a card's chrome shows; the canvas queues an allocation when those bars change.
    std::function<void(std::vector<Rect>&)> addToolbarKeepOut;
    // Where the cards drawn now are opaque, in layer coordinates: whole points well inside each
    // shown card at full opacity (its body is filled before anything is drawn on it), moved by
    // the view transform. What lies beneath there is never seen. Worked out each time the layer
    // places its children (and emptied when it is unmapped); `onCoverChanged` hears of changes.
    const std::vector<Rect>& coveredRects() const { return covered_; }
    std::function<void(const std::vector<Rect>&)> onCoverChanged;

    // While a pan or zoom is shown before it is written: every card and chrome host is drawn
    // and hit where it is placed, moved by this transform (a translation, then a scale about the
    // layer's origin), with nothing re-laid out or resized. (0, 0, 1) ends it.
    void setViewTransform(double tx, double ty, double scale);
    bool hasViewTransform() const { return viewTX_ != 0 || viewTY_ != 0 || viewScale_ != 1; }
    // From the first step of a pan or zoom shown by the transform until it rests: the pointer's
    // crossings over the cards are the moving view's, and no card's hover changes meanwhile.
    void setViewMoving(bool moving);
    bool viewMoving() const { return viewMoving_; }
    // Where the pointer stands in the layer now, when it is over the layer's window.
    std::optional<Point> pointerInLayer();

    // While one lives, only the chrome hosts with a control within `margin` points of `point`
    // (layer coordinates) can be picked. GTK looks for the widget under the pointer again when a
    // widget under it hides (a shield over the canvas, at the end of a drag); with every selected
    // card's toolbar shown that look visits each toolbar's widgets (500 toolbars: 25–30 ms on two
    // cores). Narrowed, it visits the few near the pointer and finds the same widget. Each host
    // takes the pointer again when the narrowing goes. Main thread only; do nothing else meanwhile.
    class PickNarrowing {
    public:
        PickNarrowing(FrameLayerView& layer, Point point, double margin);
        ~PickNarrowing();
        PickNarrowing(const PickNarrowing&) = delete;
        PickNarrowing& operator=(const PickNarrowing&) = delete;
        // How many hosts were left out (tests).
        std::size_t narrowedCount() const { return narrowed_.size(); }

    private:
        std::vector<GtkWidget*> narrowed_;  // each with a reference of ours
    };

    // The children, bottom to top.
    std::vector<Gtk::Widget*> subviews() const;
    // How many times chrome hosts had to be moved up.
    int chromeRaiseCount() const { return chromeRaiseCount_; }
    // How many times a card was moved in the stacking.
    int cardMoveCount() const { return cardMoveCount_; }

protected:
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    bool contains_vfunc(double x, double y) const override;
    void on_unmap() override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    void removeAllChildren();
    enum class ChildKind { card, chromeHost, other };
    // A child's kind, worked out once and kept on the widget itself.
    static ChildKind kindOf(GtkWidget* child);
    // Inserts a card at the top of the cards, below the chrome hosts, when every chrome host
    // already lies above every card (the usual state): the same order the general path gives,
    // with one move instead of one per chrome host. False when that state does not hold.
    bool insertBelowChromeHosts(GtkWidget* card);
    void raiseCardControls();
    // Each card whose chrome shows gets its toolbar's place: above the card unless that covers
    // another card, another toolbar or a floating bar (FrameCardLogic::chooseToolbarPlace).
    void placeToolbars();
    // The children to place and draw, in stacking order: every child while no card is off
    // screen, else the ones on screen (kept up to date as cards come and go; a restack walks
    // the children once again).
    const std::vector<GtkWidget*>& placedChildren();
    void childrenRestacked();
    void insertPlaced(GtkWidget* child);
    void erasePlaced(GtkWidget* child);

    // placeToolbars' working lists, kept to spare an allocation per pan step.
    struct ToolbarCard {
        const FrameCardView* card;
        Rect keepOut;
    };
    std::vector<ToolbarCard> toolbarCards_;
    std::vector<FrameCardView*> chromedCards_;
    std::vector<Rect> toolbarFixed_;
    ToolbarKeepOuts keepOuts_;

    int chromeRaiseCount_ = 0;
    int cardMoveCount_ = 0;
    std::unordered_set<GtkWidget*> offScreen_;        // cards taken off screen
    std::unordered_map<GtkWidget*, std::size_t> stackIndex_;  // every child's position, bottom up
    std::vector<GtkWidget*> placed_;                  // children on screen, bottom to top
    bool placedValid_ = false;
    void allocateAt(Gtk::Widget& child, const Rect& rect) const;
    // Adds the opaque part of a placed card to `cover` (see coveredRects()).
    void addCover(FrameCardView& card, std::vector<Rect>& cover) const;
    // Takes nextCover_ as what the cards cover, telling onCoverChanged when it differs.
    void setCover();
    std::vector<Rect> covered_;
    std::vector<Rect> nextCover_;
    double viewTX_ = 0, viewTY_ = 0, viewScale_ = 1;
    bool viewMoving_ = false;
    int lastWidth_ = 0;
    int lastHeight_ = 0;
    WidgetRelease release_;  // runs removeAllChildren()
};

} // namespace vantora
