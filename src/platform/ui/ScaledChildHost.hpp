#pragma once
// A container for one child that keeps the child's own (logical) size and draws it scaled:
// the child is allocated at logicalWidth × logicalHeight and shown through a transform with
// independent x and y factors. GTK maps input through the same transform. Changing the scale
// never re-lays out the child; it only changes the transform.

#include <gtkmm/widget.h>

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

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    void releaseChild();

    GtkWidget* child_ = nullptr;  // owned through GTK's parent link
    int logicalWidth_ = 1;
    int logicalHeight_ = 1;
    double scaleX_ = 1;
    double scaleY_ = 1;
};

} // namespace vantora
