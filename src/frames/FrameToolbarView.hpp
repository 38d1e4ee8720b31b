#pragma once
// The floating toolbar of one frame card: three glass pills in a row above the card's top-left
// corner (navigation and capture, size presets and fields with an aspect lock, delete). It knows
// nothing of the canvas: every control calls one of its callbacks, which the card turns into
// card intents. Small controls act on mouse down. Main thread only.

#include "frames/FrameCardState.hpp"
#include "frames/FrameKindTraits.hpp"
#include "look/VTGlassEffectContainerView.hpp"
#include "look/VTGlassEffectView.hpp"
#include "platform/Geometry.hpp"
#include "platform/ui/WidgetRelease.hpp"

#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/text.h>
#include <gtkmm/widget.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantora {

// What the two 22-point icon controls share: the centred symbol, acting on mouse down, and a
// tint that brightens under the pointer.
class IconButtonBase : public Gtk::Widget {
public:
    ~IconButtonBase() override;
    std::function<void()> onClick;
    const std::string& symbolName() const { return symbolName_; }
    void click() { if (onClick) onClick(); }

protected:
    IconButtonBase();
    void measure_vfunc(Gtk::Orientation, int, int&, int&, int&, int&) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    // Puts the control's states into its style classes.
    virtual void restyle();

    std::string symbolName_;
    Gtk::Image image_;
    bool hovering_ = false;
    WidgetRelease releaseImage_;  // the image leaves first, whoever ends the button
};

// A 22-point icon button acting on mouse down.
class IconActionButton : public IconButtonBase {
public:
    IconActionButton(std::string_view symbol, std::optional<std::string> tooltip);
    // Sets the symbol; the image's description is the tooltip at that moment.
    void setSymbol(std::string_view symbol);
};

// A 22-point toggle: blue while on. The owner sets `isOn`; a click only calls onClick.
class IconToggleButton : public IconButtonBase {
public:
    explicit IconToggleButton(std::string_view symbol);
    bool isOn() const { return isOn_; }
    void setOn(bool on);
    void setSymbol(std::string_view symbol);

protected:
    void restyle() override;

private:
    bool isOn_ = false;
};

// The trash button: one press deletes, without a confirmation step; red under the pointer.
class DeleteFrameButton : public Gtk::Widget {
public:
    DeleteFrameButton();
    ~DeleteFrameButton() override;
    std::function<void()> onClick;
    void click() { if (onClick) onClick(); }

protected:
    void measure_vfunc(Gtk::Orientation, int, int&, int&, int&, int&) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    Gtk::Image image_;
    bool hovering_ = false;
    WidgetRelease releaseImage_;  // the image leaves first, whoever ends the button
};

// A whole-number field of at least 200: Return (or keypad Enter) commits and leaves the field,
// Escape leaves it keeping the shown size, leaving the field commits a changed number.
class NumericField : public Gtk::Text {
public:
    NumericField();
    std::function<void(double)> onCommit;
    // Shows a number without committing it.
    void show(double value);
    // The field's number when its text is a whole number of at least 200.
    std::optional<double> number() const;
    static std::optional<double> parse(std::string_view text);
    // What Return does.
    void commit();
    // Commits a changed whole number without ending the edit; anything else stays as typed.
    void commitPending();

private:
    void leave();
    std::string shown_;
};

class FrameToolbarView : public Gtk::Widget {
public:
    FrameToolbarView();
    ~FrameToolbarView() override;

    std::function<void()> onClose, onBack, onFreezeSnapshot, onRestoreLive, onScreenRecipe, onSimulatorSettings,
        onSimulatorRefresh, onSimulatorLive;
    std::function<void(const std::string&)> onPreset;
    std::function<void(std::optional<double>, std::optional<double>)> onSizeCommit;
    std::function<void()> onHoverChanged;

    void apply(const FrameCardState& state, double mobileBreakpoint);
    void setSimulatorLive(bool live);
    // Width: the container's fitting width rounded up; height: at least 30.
    Size fittingSize() const;
    bool isHovering() const { return isHovering_; }
    // What the pointer's entry and exit do (also for tests).
    void setHovering(bool hovering);

    void commitSize(std::optional<double> newW, std::optional<double> newH);
    void toggleAspectLock();

    IconActionButton& backButton() { return backButton_; }
    IconActionButton& snapshotButton() { return snapshotButton_; }
    IconActionButton& screenRecipeButton() { return screenRecipeButton_; }
    IconActionButton& simulatorSettingsButton() { return simulatorSettingsButton_; }
    IconActionButton& simulatorRefreshButton() { return simulatorRefreshButton_; }
    IconActionButton& simulatorLiveButton() { return simulatorLiveButton_; }
    IconToggleButton& desktopButton() { return desktopButton_; }
    IconToggleButton& mobileButton() { return mobileButton_; }
    IconToggleButton& aspectLock() { return aspectLock_; }
    NumericField& widthField() { return widthField_; }
    NumericField& heightField() { return heightField_; }
    DeleteFrameButton& closeButton() { return closeButton_; }

    static constexpr double pillHeight = 30;
    static constexpr int iconSize = 22;
    static constexpr int fieldW = 46;
    static constexpr int fieldH = 22;

protected:
    void measure_vfunc(Gtk::Orientation, int, int&, int&, int&, int&) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    IconActionButton backButton_{"chevron.backward", std::nullopt};
    IconActionButton snapshotButton_{"camera", std::nullopt};
    IconActionButton simulatorSettingsButton_{"iphone", std::string("Simulator capture settings\u2026")};
    IconActionButton simulatorRefreshButton_{"arrow.clockwise", std::string("Refresh from simulator")};
    IconActionButton simulatorLiveButton_{"dot.radiowaves.left.and.right",
                                          std::string("Start live preview (selected frame only)")};
    IconActionButton screenRecipeButton_{"point.topleft.down.to.point.bottomright.curvepath",
                                         std::string("Edit screen flow\u2026")};
    IconToggleButton desktopButton_{"desktopcomputer"};
    IconToggleButton mobileButton_{"iphone"};
    NumericField widthField_;
    IconToggleButton aspectLock_{"lock.open"};
    NumericField heightField_;
    DeleteFrameButton closeButton_;

    VTGlassEffectContainerView container_;
    Gtk::Box row_;
    VTGlassEffectView navPill_, sizePill_, closePill_;
    Gtk::Box navContent_, sizeContent_, closeContent_;

    // What the last apply() showed.
    struct Applied {
        FrameToolbar toolbar = FrameToolbar::page;
        bool canRestoreLive = false;
        double w = 0, h = 0, breakpoint = 0;
        friend bool operator==(const Applied&, const Applied&) = default;
    };
    std::optional<Applied> lastApplied_;
    bool snapshotRestoresLive_ = false;
    double lastW_ = 0;
    double lastH_ = 0;
    bool isHovering_ = false;
    WidgetRelease releaseContainer_;  // the container leaves first, whoever ends the toolbar
};

} // namespace vantora
