#pragma once
// The bottom layer of the canvas: the canvas background covered with a dot grid that moves
// and scales with the viewport. The grid is one repeated tile holding one dot; panning only
// moves the repeat, and the tile is drawn again only when the on-screen step or the display
// scale changes. Where the layers above are known to be opaque (the cards' bodies) the grid is
// not drawn: under a software renderer each pixel of the repeat costs about as much as a
// pixel of a card, and at a low zoom the cards cover most of the canvas. Never hit by the
// mouse (clicks reach the canvas host).

#include "canvas/BackdropGrid.hpp"

#include <gdkmm/texture.h>
#include <gtkmm/widget.h>

#include <optional>
#include <utility>
#include <vector>

namespace vantora {

class CanvasBackdropView : public Gtk::Widget {
public:
    CanvasBackdropView();
    ~CanvasBackdropView() override;

    // Nothing when all three equal the stored values; a new scale draws a new tile.
    void setView(double scale, double px, double py);
    double canvasScale() const { return canvasScale_; }
    double canvasPX() const { return canvasPX_; }

    // What the layers above cover with opaque drawing (view points, whole numbers): the grid is
    // left out there. Redraws only when the list changes.
    void setCovered(const std::vector<Rect>& covered);
    // The rectangles the grid was last drawn in (tests and benchmarks).
    const std::vector<Rect>& drawnRects() const { return drawnRects_; }

    // The grid for the current viewport, size and display scale.
    BackdropGrid currentGrid() const;
    // How many tiles have been drawn (tests and benchmarks).
    int tileRenderCount() const { return tileRenderCount_; }

    // The tile: n × n opaque pixels at `backing` pixels per point, the canvas colour with a dot
    // of 2 points centred.
    static Glib::RefPtr<Gdk::Texture> tileImage(int pixels, double backing);
    // The rectangles of a view of `width` × `height` points that no rectangle of `covered`
    // covers (whole points, banded; the whole view when nothing covers it).
    static void uncoveredRects(int width, int height, const std::vector<Rect>& covered, std::vector<Rect>& out);
    static constexpr std::size_t maximumCovered = 1024;

protected:
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    double backingScale() const;

    double canvasScale_ = 1;
    double canvasPX_ = 80;
    double canvasPY_ = 80;
    Glib::RefPtr<Gdk::Texture> tile_;
    std::optional<std::pair<double, double>> renderedGridKey_;  // (step, backing) of `tile_`
    int tileRenderCount_ = 0;
    std::vector<Rect> covered_;
    std::vector<Rect> drawnRects_;
};

} // namespace vantora
