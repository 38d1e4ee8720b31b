#pragma once
// The floating tool dock at the bottom of a project window: four glass pills with add a frame,
// the arrow and hand tools, zoom out, the zoom label, zoom in, fit, and comment mode. Each button
// reports one action to the delegate (the canvas) on mouse down; the canvas tells the dock which
// tool is active and what the zoom is. The project window places the dock above all panes.

#include "look/VTGlassEffectContainerView.hpp"
#include "look/VTGlassEffectView.hpp"
#include "platform/ui/WidgetRelease.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace vantora {

class DockViewDelegate;

// One round dock button: a 50-point circle with a symbol tinted by its state.
class DockButton : public Gtk::Widget {
public:
    enum class Style { standard, primary };

    DockButton(std::string_view symbol, const std::string& tooltip, Style style);
    ~DockButton() override;

    std::function<void()> onClick;
    bool isActive() const { return isActive_; }
    void setActive(bool active);
    bool hovering() const { return hovering_; }
    Style style() const { return style_; }
    const std::string& symbolName() const { return symbolName_; }
    // The symbol's tint: white (primary), accent (active) or text2.
    std::string_view tintClass() const;
    // What a press does: the press effect, then onClick.
    void press();
    // The press effect's scale of the symbol now (1 when at rest).
    double pressScale() const { return pressScale_; }

    static constexpr int size = 50;
    static constexpr double cornerRadius = 25;

protected:
    void measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    void updateTint();
    void setHovering(bool hovering);
    void startPressEffect();

    std::string symbolName_;
    Style style_;
    Gtk::Image image_;
    bool isActive_ = false;
    bool hovering_ = false;
    double pressScale_ = 1;
    guint pressTick_ = 0;
    gint64 pressStart_ = 0;
    WidgetRelease release_;  // stops the press tick, unparents the image
};

class DockView : public VTPinnedBin {
public:
    // The dock's actions (the window's single-key shortcuts send the same ones).
    enum class Action { add, refreshAll, togglePan, cursor, pan, zoomOut, zoomIn, zoomFit, annotation, commentsPanel };

    DockView();
    ~DockView() override;

    DockViewDelegate* delegate() const { return delegate_; }
    void setDelegate(DockViewDelegate* delegate) { delegate_ = delegate; }

    void setZoomPercent(long long percent);
    void setPanMode(bool on);
    void setAnnotationMode(bool on);
    const Gtk::Label& zoomLabel() const { return zoomLabel_; }
    bool panMode() const { return panMode_; }
    bool annotationMode() const { return annotationMode_; }
    // The button that sends an action, if the dock has one (the dock has eight controls: seven
    // buttons and the zoom label).
    DockButton* button(Action action);
    // The key shown after a button's name in its tooltip ("F", "−", …), as the window's key
    // table names it; the dock starts with its single-key shortcuts.
    void setShortcutLabel(Action action, const std::string& label);
    // The tooltip text of a button: name, two spaces, an em dash, a space, the key.
    static std::string tooltip(std::string_view name, std::string_view key);

private:
    void perform(Action action);
    void refreshToolButtons();

    DockViewDelegate* delegate_ = nullptr;  // borrowed
    VTGlassEffectContainerView container_;
    Gtk::Box pillRow_;
    std::array<VTGlassEffectView, 4> pills_;   // accent, nav, zoom, actions
    std::array<Gtk::Box, 4> pillContents_;
    Gtk::Label zoomLabel_;
    std::array<DockButton*, 10> buttons_{};  // owned by the pill contents (managed)
    bool panMode_ = false;
    bool annotationMode_ = false;
};

class DockViewDelegate {
public:
    virtual ~DockViewDelegate() = default;
    virtual void dockDidPerform(DockView& dock, DockView::Action action) = 0;
};

} // namespace vantora
