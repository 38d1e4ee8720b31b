#pragma once
// The small floating bar over the canvas while two or more frames are selected: one button per
// arrangement (align left, horizontal centres, right, top, vertical centres, bottom; distribute
// horizontally and vertically; tidy up), a button that makes a section around the selection and
// one that refreshes the device screenshots of the selected frames. The bar is built empty and
// filled on first use; afterwards only the visibility of the bar and its buttons changes. What
// is visible, and what a press does, is the canvas's arrangement object (canvas/arrangement/):
// the bar only reports presses. Main thread only.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/separator.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace vantora {

class ArrangementBar : public Gtk::Box {
public:
    static constexpr int buttonWidth = 30;
    static constexpr int buttonHeight = 28;
    static constexpr int separatorHeight = 18;
    static constexpr int topInset = 58;  // below the canvas's top edge
    static constexpr const char* accessibilityLabel = "Align and distribute";

    ArrangementBar();
    ~ArrangementBar() override;

    // One arrangement button: its title (also its accessibility label and description), the
    // symbol it shows ("square.dashed" when the system has none) and its tooltip.
    struct Item {
        std::string title;
        std::string symbol;
        std::string tooltip;
    };
    static constexpr std::size_t itemCount = 9;

    // Makes the buttons from the nine arrangements in order (index 0–8; separators before 3 and
    // 8, the distribute separator before 6); later calls do nothing.
    void build(const std::vector<Item>& arrangements);
    bool isBuilt() const { return built_; }

    // A press on an arrangement button reports the button's tag (0–8).
    std::function<void(int tag)> onArrange;
    std::function<void()> onCreateSection;
    std::function<void()> onRefreshCaptures;

    // The button of the arrangement at `index`; nullptr before the bar is built.
    Gtk::Button* arrangementButton(std::size_t index);
    Gtk::Button& createSectionButton() { return createSectionButton_; }
    Gtk::Button& batchCaptureButton() { return batchCaptureButton_; }
    Gtk::Separator& distributeSeparator() { return distributeSeparator_; }

private:
    void styleButton(Gtk::Button& button, std::string_view symbol, const std::string& description);
    Gtk::Separator& newSeparator();

    bool built_ = false;
    std::array<Gtk::Button*, itemCount> arrangementButtons_{};  // managed children
    Gtk::Separator distributeSeparator_{Gtk::Orientation::VERTICAL};
    Gtk::Button createSectionButton_;
    Gtk::Button batchCaptureButton_;
};

} // namespace vantora
