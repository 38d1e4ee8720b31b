#pragma once
// A picture in a box of fixed height (the editor's 180-point thumbnail, the panel rows' 72-point
// one): it asks for exactly that height and no width of its own, and draws the image fitted
// inside as its fit mode says, whatever the image's proportions.

#include <gtkmm/picture.h>
#include <gtkmm/widget.h>

namespace vantora {

class FixedHeightPicture : public Gtk::Widget {
public:
    explicit FixedHeightPicture(int height);
    ~FixedHeightPicture() override;
    Gtk::Picture& picture() { return picture_; }

protected:
    void measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    int height_;
    Gtk::Picture picture_;
};

} // namespace vantora
