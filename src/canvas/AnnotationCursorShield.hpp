#pragma once
// A transparent overlay over the whole canvas, shown while comment mode or section drawing is
// on: it shows the crosshair, reports where the pointer is (in window coordinates) and takes
// every press, so nothing beneath reacts. Hidden, it receives nothing.

#include "platform/Geometry.hpp"

#include <gtkmm/widget.h>

#include <functional>
#include <optional>
#include <string>

namespace vantora {

class AnnotationCursorShield : public Gtk::Widget {
public:
    AnnotationCursorShield();
    ~AnnotationCursorShield() override;

    std::function<void(Point windowPoint)> onPointerMove;
    std::function<void()> onPointerExit;
    // The dashed rectangle of an area press (shield coordinates); nothing hides it.
    void setAreaSelection(std::optional<Rect> rect);
    const std::optional<Rect>& areaSelection() const { return areaSelection_; }

    // The window point of a point of the shield.
    Point windowPoint(double x, double y) const;

protected:
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    int swallowedPresses_ = 0;
    std::optional<Rect> areaSelection_;
};

// A transparent overlay that shows the open or closed hand while the hand tool, the space bar
// or a pan drag is active, and takes every press (panning is driven by the window's mouse
// routing).
class PanCursorShield : public Gtk::Widget {
public:
    static constexpr const char* openHand = "grab";
    static constexpr const char* closedHand = "grabbing";

    PanCursorShield();
    ~PanCursorShield() override;

    // The cursor over the whole shield (a CSS cursor name); the same name again does nothing.
    void setCursorName(const std::string& name);
    const std::string& cursorName() const { return cursorName_; }
    int cursorChangeCount() const { return cursorChanges_; }

private:
    std::string cursorName_ = openHand;
    int cursorChanges_ = 0;
};

} // namespace vantora
