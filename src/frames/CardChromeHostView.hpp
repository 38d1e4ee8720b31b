#pragma once
// The card's controls above every page: a sibling of the cards in the frame layer, standing over
// its card grown by 96 points on every side (its coordinates are the card's, shifted by 96). It
// never takes a click itself, only its controls do, and none while it is hidden or (almost)
// transparent. The controls (link handles, grips) are made when first needed: the host stays
// hidden until its card is hovered or selected, and most cards of a big project never are.

#include "frames/CardStillImage.hpp"
#include "frames/FrameCardLogic.hpp"
#include "frames/LinkHandleView.hpp"
#include "frames/ResizeGripView.hpp"
#include "platform/Geometry.hpp"

#include <gtkmm/widget.h>

#include <functional>
#include <memory>
#include <string_view>

namespace vantora {

class FrameCardView;

class CardChromeHostView : public Gtk::Widget {
public:
    explicit CardChromeHostView(FrameCardView* card = nullptr);
    ~CardChromeHostView() override;

    FrameCardView* card() const { return card_; }
    // Where the host stands in the frame layer: the card's rectangle grown by 96 points.
    Rect layerRect() const;

    // The controls, made on first use (asking for one makes them all).
    LinkHandleView& handle(std::string_view side);
    ResizeGripView& cornerGrip() { return controls().corner; }
    ResizeGripView& bottomBar() { return controls().bar; }
    bool hasControls() const { return controls_ != nullptr; }
    // The card's toolbar, topmost among the controls (borrowed; the host unparents it). The
    // controls are made first.
    void setToolbar(Gtk::Widget* toolbar);
    Gtk::Widget* toolbar() const { return toolbar_; }
    // Places the controls for the card's layout (card coordinates).
    void placeControls(const FrameCardLogic::CardLayout& layout);
    // While every card is hidden (a dialog over the canvas) the controls are not drawn either,
    // whatever their own fade says.
    void setCovered(bool covered);
    bool isCovered() const { return covered_; }
    // The toolbar at rest is drawn from one texture, as a still card is (CardStillImage): it is
    // text, pills and rounded clips that a software renderer would otherwise rasterise again in
    // every frame that draws anything, though none of it changed. Off while the layer scales
    // the cards (the card passes its own setting on).
    void setDrawnScaled(bool scaled);
    const CardStillImage& stillImage() const { return still_; }

protected:
    void measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    bool contains_vfunc(double x, double y) const override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;
    void on_unmap() override;

private:
    struct Controls {
        LinkHandleView left{"left"}, right{"right"}, top{"top"}, bottom{"bottom"};
        ResizeGripView corner{"corner"}, bar{"bottom"};
    };
    Controls& controls();

    friend class FrameCardView;
    FrameCardView* card_ = nullptr; // borrowed; the card owns its host
    std::unique_ptr<Controls> controls_;
    FrameCardLogic::CardLayout layout_;
    Gtk::Widget* toolbar_ = nullptr;
    bool covered_ = false;
    CardStillImage still_;
    bool drawnScaled_ = false;
};

} // namespace vantora
