#pragma once
// The floating tool dock at the bottom of a project window: add a frame, the arrow and hand
// tools, zoom out, the zoom label, zoom in, fit, and comment mode. Each button reports one
// action to the delegate (the canvas). The project window places the dock above all panes.

#include "look/VTGlassEffectView.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <array>
#include <string_view>

namespace vantora {

class DockViewDelegate;

class DockView : public VTGlassEffectView {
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
    // The button that sends an action, if the dock has one.
    Gtk::Button* button(Action action);

private:
    void perform(Action action);
    void refreshToolButtons();

    DockViewDelegate* delegate_ = nullptr;  // borrowed
    Gtk::Box row_;
    Gtk::Label zoomLabel_;
    std::array<Gtk::Button*, 10> buttons_{};  // owned by row_ (managed)
    bool panMode_ = false;
    bool annotationMode_ = false;
};

class DockViewDelegate {
public:
    virtual ~DockViewDelegate() = default;
    virtual void dockDidPerform(DockView& dock, DockView::Action action) = 0;
};

} // namespace vantora
