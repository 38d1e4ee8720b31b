#pragma once
// A link handle on the middle of one side of the card: a dot that lights up under the pointer.
// A press on it is one of the card's grips (CardGrip::Kind::link): the canvas's pointer routing
// runs the link drag from there to the release (LinkToolInteraction).

#include <gtkmm/widget.h>

#include <string>

namespace vantora {

class LinkHandleView : public Gtk::Widget {
public:
    explicit LinkHandleView(std::string side);
    const std::string& side() const { return side_; }
    bool hovering() const { return hovering_; }

protected:
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    std::string side_;
    bool hovering_ = false;
};

} // namespace vantora
