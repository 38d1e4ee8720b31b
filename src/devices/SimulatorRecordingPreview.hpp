#pragma once
// The device screen of the Record Actions window. It draws the latest screen fitted into its
// bounds (aspect fit, centred) and turns the user's pointer into recording actions: only the
// press and the release count, both inside the drawn screen, as fractions of it (top-left 0, 0;
// bottom-right 1, 1). A mostly vertical drag of at least 0.12 of the screen is a swipe, a move
// under 0.04 a tap where the button was released, anything else nothing.

#include "devices/SimulatorCapturedImage.hpp"
#include "devices/SimulatorRecordingChannel.hpp"
#include "platform/Geometry.hpp"
#include "platform/Task.hpp"

#include <gdkmm/texture.h>
#include <gtkmm/widget.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace vantora {

class SimulatorRecordingPreview : public Gtk::Widget {
public:
    static constexpr double swipeDistance = 0.12;
    static constexpr double swipeDominance = 1.3;
    static constexpr double tapDistance = 0.04;

    SimulatorRecordingPreview();
    ~SimulatorRecordingPreview() override;

    // The gesture from a press to a release, both normalised.
    static std::optional<SimulatorRecordingAction> action(Point from, Point to);
    // Where a picture of `pixels` is drawn in `bounds` (aspect fit, centred); empty without a
    // picture or bounds.
    static Rect imageRect(Size bounds, std::optional<Size> pixels);
    // A point of the view as a fraction of the drawn screen (left and top edges in, right and
    // bottom out); nothing outside it.
    std::optional<Point> normalised(Point viewPoint) const;
    Rect imageRect() const;

    // The screen to draw (its texture is made on a worker; the old one stays until then).
    void setImage(std::optional<SimulatorCapturedImage> image);
    const std::optional<SimulatorCapturedImage>& image() const { return image_; }
    const Glib::RefPtr<Gdk::Texture>& texture() const { return texture_; }

    // Gestures are accepted only while enabled.
    bool enabled = false;
    std::function<void(const SimulatorRecordingAction&)> onAction;
    const std::optional<Point>& pressed() const { return pressed_; }

    // The pointer's press and release, in view coordinates (the drag gesture calls these).
    void pressAt(Point viewPoint);
    void releaseAt(Point viewPoint);

protected:
    void measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    std::optional<SimulatorCapturedImage> image_;
    Glib::RefPtr<Gdk::Texture> texture_;
    std::optional<Point> pressed_;
    Point dragStart_;
    Generation decodes_;
    Lifetime lifetime_;  // last: the decoding's return checks it
};

} // namespace vantora
