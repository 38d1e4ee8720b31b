#pragma once
// The comment pins over one card's page: numbered dots (22 × 22, white border, shadow) and, for
// area comments, dashed outlines beneath them. One widget per card draws every pin of the page;
// it takes only the points of its dots, so elsewhere the page below gets clicks, scrolling and
// hover. Dots are kept per pin id across pin lists (a pin new to the overlay is added on top of
// the others), positions follow the page's scroll reports, and an unchanged scroll does nothing.
// A press on a dot pops it to 1.2 and back (0.12 s later, on the platform clock) and reports its
// id at once. Main thread only.

#include "comments/PinOverlayLayout.hpp"
#include "look/FramePinOverlay.hpp"
#include "platform/Task.hpp"

#include <gtkmm/gestureclick.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

typedef struct _PangoLayout PangoLayout;

namespace vantora {

class PinOverlayView : public FramePinOverlay {
public:
    PinOverlayView();
    ~PinOverlayView() override;

    void setPins(const std::vector<PinModel>& pins) override;
    void setScroll(double x, double y) override;
    // Places every dot and outline for the current size and scroll.
    void layoutPins();

    const std::vector<PinModel>& pins() const { return pins_; }
    double scrollX() const { return scrollX_; }
    double scrollY() const { return scrollY_; }
    // Where a pin's dot and outline are drawn; nothing for an unknown id or before a layout with
    // a real size.
    std::optional<PinOverlayLayout::Placement> placement(const std::string& id) const;
    // The id of the topmost dot at a point of the overlay.
    std::optional<std::string> dotAt(double x, double y) const;
    std::size_t dotCount() const { return dots_.size(); }
    std::size_t outlineCount() const;
    // How many dots were made (not reused) so far, and how many layouts ran.
    int dotsMade() const { return dotsMade_; }
    int layoutCount() const { return layoutCount_; }
    // The accessibility label of a dot ("Comment 3" / "Resolved comment 3").
    std::string dotLabel(const std::string& id) const;
    // The scale a dot is drawn at (1.2 while it pops after a click).
    double dotScale(const std::string& id) const;
    // What a press on the dot does: pop it and report it.
    void clickDot(const std::string& id);

protected:
    bool contains_vfunc(double x, double y) const override;
    void measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    struct Dot {
        PinModel pin;
        PangoLayout* layout = nullptr;  // owned: the number
        std::string layoutText;
        std::optional<PinOverlayLayout::Placement> placement;
        double scale = 1;
        std::uint64_t order = 0;  // creation order: later dots are drawn on top
    };
    void drawDot(GtkSnapshot* snapshot, const Dot& dot);

    std::vector<PinModel> pins_;
    std::unordered_map<std::string, Dot> dots_;
    std::vector<std::string> dotOrder_;  // ids in creation order
    std::uint64_t nextOrder_ = 0;
    double scrollX_ = 0;
    double scrollY_ = 0;
    int dotsMade_ = 0;
    int layoutCount_ = 0;
    Glib::RefPtr<Gtk::GestureClick> click_;
    Lifetime lifetime_;  // last: the pop's return checks it
};

} // namespace vantora
