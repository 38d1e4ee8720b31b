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

#include "platform/Task.hpp"

#include <gtkmm/widget.h>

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
    int logicalWidth() const { return logicalWidth_; }
    int logicalHeight() const { return logicalHeight_; }
    double scaleX() const { return scaleX_; }
    double scaleY() const { return scaleY_; }

    static constexpr int restMilliseconds = 200;
    void setCachesWhileScaling(bool on);
    // Whether the cached picture is shown now (a scale change has not rested yet).
    bool showsCachedPicture() const { return cached_; }
    // Ends a cached run now: the live child at the current scale.
    void showLiveChild();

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

    GtkWidget* child_ = nullptr;  // owned through GTK's parent link
    int logicalWidth_ = 1;
    int logicalHeight_ = 1;
    double scaleX_ = 1;
    double scaleY_ = 1;
    double allocatedScaleX_ = 1;  // the transform the child was last allocated with
    double allocatedScaleY_ = 1;
    bool cachesWhileScaling_ = false;
    bool cached_ = false;
    // The child's last drawn picture (with its transform then) and the scale it was drawn at.
    GskRenderNode* picture_ = nullptr;
    // The picture rendered once into a texture when a cached run starts: drawing a texture at a
    // new scale is cheap, drawing the child's own nodes (a page's cairo nodes) at a new scale
    // draws them again.
    GdkTexture* pictureTexture_ = nullptr;
    double pictureScaleX_ = 1;
    double pictureScaleY_ = 1;
    Clock* restClock_ = nullptr;
    Clock::TimerID restTimer_ = 0;
    Lifetime lifetime_;  // last: the rest timer checks it
};

} // namespace vantora
