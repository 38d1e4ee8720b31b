#pragma once
// A container for one child that keeps the child's own (logical) size and draws it scaled:
// the child is allocated at logicalWidth × logicalHeight and shown through a transform with
// independent x and y factors. GTK maps input through the same transform. Changing the scale
// never re-lays out the child; it only changes the transform.
//
// With `setCachesWhileScaling(true)` a run of scale changes (a zoom gesture) shows the child's
// last drawn picture, scaled, instead of the child itself: the child is neither drawn nor given
// the new transform until the scale has rested for `restMilliseconds` (on the platform clock).
// Then the live child comes back at the new scale and draws once. Children whose drawing is
// expensive at a new scale (web pages) then cost one texture per run, drawn scaled each step.
//
// A child that can draw itself at a higher resolution without changing its own layout (a web
// page through its zoom level) gets a render factor with `setRenderFactorHandler`: above 1:1
// the child is allocated at factor × its logical size and drawn through the transform scale /
// factor, so it is rasterised at about the pixels it covers on screen. The factor changes only
// when the scale has rested (never during a run of scale changes), and the handler is told the
// new factor right before the allocation that uses it, in the same turn, so the child can
// apply both together. A child shown again, or given a new factor, draws once at its current
// size before its factor changes (again).

#include "platform/Task.hpp"
#include "platform/ui/WidgetRelease.hpp"

#include <gtkmm/widget.h>

#include <cstdint>
#include <functional>

typedef struct _GskRenderNode GskRenderNode;
typedef struct _GdkTexture GdkTexture;

namespace vantora {

class ScaledChildHost : public Gtk::Widget {
public:
    ScaledChildHost();
    ~ScaledChildHost() override;

    // Takes the child (the host becomes its parent); nullptr removes the current one.
    void setChild(Gtk::Widget* child);
    void setChild(GtkWidget* child);
    GtkWidget* child() const { return child_; }

    void setLogicalSize(int width, int height);
    void setScale(double scaleX, double scaleY);
    double scaleX() const { return scaleX_; }
    double scaleY() const { return scaleY_; }

    static constexpr int restMilliseconds = 200;
    void setCachesWhileScaling(bool on);
    // Whether the cached picture is shown now (a scale change has not rested yet).
    bool showsCachedPicture() const { return cached_; }
    // Ends a cached run now: the live child at the current scale (and its render factor).
    void showLiveChild();

    // Render factors: 1 at scales up to 1:1, above it the smallest step that covers the scale
    // (a little upscaling is tolerated) among these.
    static constexpr double renderFactorSteps[] = {1, 1.5, 2, 3, 4, 5};
    // Caps on the child's allocation at a factor, in device pixels: a side and the area. A web
    // page's backing store is 4 bytes a pixel, but measured under software rendering a page's web
    // process grows by about 20 bytes per added pixel (its tiles and the buffers it hands over):
    // at the area cap (8 Mpx) about 160 MiB more than at 1:1.
    static constexpr double maxRenderSide = 8192;
    static constexpr double maxRenderArea = 8.0 * 1024 * 1024;
    // The factor for a child of width × height logical pixels shown at `scale` (the larger of
    // the two factors) on a monitor with `deviceScale`: the quantized step, lowered to the
    // largest one within the caps; never below 1. A step other than a whole number is used only
    // where it gives whole pixel sizes.
    static double renderFactorFor(double scale, int width, int height, int deviceScale = 1);
    // Gives the child a render factor; `apply(factor)` runs right before the child is allocated
    // at a new one. Without a handler the factor is 1 (a handler taken away while the factor is
    // above 1 is told 1 once more, with the allocation that brings the child back).
    void setRenderFactorHandler(std::function<void(double)> apply);
    // The factor the child is allocated with now.
    double renderFactor() const { return renderFactor_; }
    // A child whose drawing is one cairo node (a web page in shared-memory buffers, under software
    // rendering) and that is shown at most at this scale, in device pixels, is drawn from a texture
    // of the size it is shown at, reduced from the node once each time the child draws anew
    // (`ReducedDrawing`), instead of GSK filtering the node's every pixel at each new drawing.
    static constexpr double reduceBelowScale = 0.5;
    // After a change of factor the last picture is shown until the child draws at its new size,
    // for this long at most.
    static constexpr int maxSettleMilliseconds = 1000;
    bool settling() const { return settling_; }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    void releaseChild();
    void dropPicture();
    void makePictureTexture();
    void armRest();
    void startSettling();
    void endSettling();
    void drawPicture(GtkSnapshot* snapshot);
    bool coversPage(GskRenderNode* node) const;
    void rested();
    // The reduced texture's node for the child's node, or nullptr to draw the node itself.
    GskRenderNode* reducedDrawing(GskRenderNode* node);
    void dropReduced();
    double wantedRenderFactor() const;

    GtkWidget* child_ = nullptr;  // owned through GTK's parent link
    int logicalWidth_ = 1;
    int logicalHeight_ = 1;
    double scaleX_ = 1;
    double scaleY_ = 1;
    double allocatedScaleX_ = 1;  // the transform the child was last allocated with
    double allocatedScaleY_ = 1;
    bool cachesWhileScaling_ = false;
    std::function<void(double)> renderFactorHandler_;
    std::function<void(double)> retiringHandler_;  // a removed handler, until its child is back at 1
    double renderFactor_ = 1;        // the factor of the child's current allocation
    double targetRenderFactor_ = 1;  // the factor of its next allocation outside a run
    bool childAllocated_ = false;    // the child has been allocated since it was set
    bool cached_ = false;
    // The child's last drawn picture (with its transform then, or its reduced texture's node)
    // and the scale it was drawn at.
    GskRenderNode* picture_ = nullptr;
    // The picture rendered once into a texture when a cached run starts: drawing a texture at a
    // new scale is cheap, drawing the child's own nodes (a page's cairo nodes) at a new scale
    // draws them again.
    GdkTexture* pictureTexture_ = nullptr;
    double pictureScaleX_ = 1;
    double pictureScaleY_ = 1;
    // The last reduced drawing's texture at the size it was shown at, and the mark its cairo
    // node's surface was given then. No reference to the node is kept: while anything holds it,
    // the web view's buffer under it is copied whole when WebKit lets the buffer go.
    GdkTexture* reduced_ = nullptr;
    std::uintptr_t reducedMark_ = 0;
    bool settling_ = false;  // the factor changed; the child has not drawn at its new size yet
    // The child has drawn over the whole page at its current allocation since it was shown.
    bool drawnAtAllocation_ = false;
    Clock* settleClock_ = nullptr;
    Clock::TimerID settleTimer_ = 0;
    Clock* restClock_ = nullptr;
    Clock::TimerID restTimer_ = 0;
    WidgetRelease release_;  // runs releaseChild()
    Lifetime lifetime_;  // last: the rest timer checks it
};

} // namespace vantora
