#pragma once
// The form of a frame's screen recipe: how to reach the screen the frame shows, so that a coding
// agent can open it again and capture a fresh screenshot. A flow (the runner's YAML, or a path to
// a flow file relative to the source project) and an optional deeplink. The editor only shows the
// two values and hands back what was typed, untrimmed; the store trims them and treats empty
// values as absent. Main thread only.

#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/textview.h>

#include <functional>
#include <optional>
#include <string>

namespace Gtk {
class Window;
}

namespace vantora {

class AlertSession;
struct FrameModel;

class ScreenRecipeEditor : public Gtk::Box {
public:
    static constexpr int initialWidth = 460;
    static constexpr int initialHeight = 300;
    static constexpr const char* helpText =
        "Use a path relative to the source project or paste the runner\u2019s YAML. Leave fields empty to remove the "
        "recipe.";

    ScreenRecipeEditor(const std::optional<std::string>& flow, const std::optional<std::string>& deeplink);
    ~ScreenRecipeEditor() override;

    // What was typed, unchanged.
    std::string flow() const;
    std::string deeplink() const;

    Gtk::TextView& flowView() { return flowView_; }
    Gtk::Entry& deeplinkField() { return deeplinkField_; }

    // The sheet of a frame's screen recipe on `window`: "Screen flow · <label>", with the
    // editor filled from the frame's stored flow and deeplink, and "Save" / "Cancel". On "Save"
    // `save` receives the two texts as typed (the caller hands them to the store).
    static std::shared_ptr<AlertSession> present(Gtk::Window& window, const FrameModel& frame,
                                                 std::function<void(std::string flow, std::string deeplink)> save);

private:
    Gtk::TextView flowView_;
    Gtk::Entry deeplinkField_;
};

} // namespace vantora
