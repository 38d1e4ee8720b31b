#pragma once
// A short confirmation ("Converted to snapshot") shown near the top centre of a host: a small
// dark rounded label that fades in over 0.14 s, stays `duration` seconds, fades out over
// 0.22 s and removes itself. A host shows at most one toast: a new one replaces the old at once.
//
// Hosts are overlays (the canvas area of a project window is one); the toast is an overlay
// child 56 px below the host's top edge, centred, and does not take pointer input. Timing runs
// on the platform Clock (virtual in tests); the fades are drawn with the frame clock.

#include "look/VTGlassEffectView.hpp"

#include <gtkmm/label.h>

#include <memory>
#include <string>

namespace Gtk {
class Overlay;
}

namespace vantora {

class ToastView final : public VTPinnedBin {
public:
    enum class Phase { fadingIn, shown, fadingOut, removed };

    static constexpr double fadeInDuration = 0.14;   // seconds
    static constexpr double fadeOutDuration = 0.22;  // seconds
    static constexpr int topOffset = 56;             // px below the host's top edge
    static constexpr int horizontalPadding = 16;
    static constexpr int verticalPadding = 9;
    static constexpr VTColor background = VTColor::white(0, 0.82);
    static constexpr VTColor borderColor = VTColor::white(1, 0.08);
    static constexpr VTColor textColor = VTColor::white(0.92);
    static constexpr double cornerRadius = 12;

    explicit ToastView(const std::string& message);
    ~ToastView() override;

    // Replaces any toast of `host` by a new one showing `message` for `duration` seconds
    // (counted from the end of the fade-in; a negative or NaN duration counts as 0, and no
    // toast stays longer than a day).
    // Returns the new toast, owned by the host.
    static ToastView* show(const std::string& message, Gtk::Overlay& in, double duration);

    const std::string& message() const { return message_; }
    Phase phase() const;
    const Gtk::Label& label() const { return *label_; }

    // Whole milliseconds for a duration in seconds: 0 for negative or NaN values, at most one
    // day (infinity included).
    static long long durationMilliseconds(double seconds);

protected:
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    struct Timeline;
    void start(double duration);
    bool onTick();

    std::string message_;
    Gtk::Label* label_ = nullptr;  // owned through the parent link
    std::shared_ptr<Timeline> timeline_;
};

} // namespace vantora
