#pragma once
// The window of one open project. It builds the window with its toolbar (a header bar), the
// split view with the frames sidebar, the canvas and the comments inspector, the project-name
// field at the top of the sidebar and the dock floating above all panes; it owns the review
// feature and the project-map and catalogue controllers, and ends all of them when the window
// closes (or the application quits). The document holds the controller; the controller holds
// the document weakly. Main thread only.

#include "canvas/CanvasGesturesRouting.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Geometry.hpp"
#include "platform/Task.hpp"
#include "window/CanvasKeyboard.hpp"
#include "window/DocumentSplitViewController.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/eventcontrollerlegacy.h>
#include <gtkmm/gesturezoom.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/picture.h>
#include <gtkmm/togglebutton.h>
#include <gtkmm/window.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantora {

class CanvasHost;
class ComponentCatalogueController;
class LibraryWindowHost;
class OrvexReviewWindow;
class ProjectMapController;
class ProjectMapWindowHost;
class WindowCommands;

class DocumentWindowController final : public ProjectWindowControllerBase {
public:
    static constexpr const char* windowIdentifier = "vantora.project";
    static constexpr const char* windowAccessibilityIdentifier = "documentWindow";
    static constexpr const char* toolbarIdentifier = "vantora.document.toolbar";
    static constexpr const char* titleFieldIdentifier = "documentTitleField";
    static constexpr const char* titlePlaceholder = "Untitled";
    static constexpr const char* logoLabelText = "vantora studio";
    static constexpr int dockBottomInset = 16;

    explicit DocumentWindowController(VantoraDocument& document);
    ~DocumentWindowController() override;
    DocumentWindowController(const DocumentWindowController&) = delete;
    DocumentWindowController& operator=(const DocumentWindowController&) = delete;

    Gtk::Window& window() { return *window_; }
    std::shared_ptr<VantoraDocument> document() const { return boundDocument_.lock(); }
    // The window's commands (the "win" actions the menu and the keys reach) and their state.
    WindowCommands& commands() { return *commands_; }
    DocumentSplitViewController& splitViewController() { return *splitViewController_; }
    CanvasHost& canvasHost() { return *canvasHost_; }
    Gtk::Entry& titleField() { return titleField_; }
    Gtk::HeaderBar& toolbar() { return toolbar_; }
    Gtk::Box& logoStack() { return logoStack_; }
    // The review feature, made on first use (a pair of frames selected, Fix with agent, the
    // sample project): null until then and once the window has shut down.
    OrvexReviewWindow* orvexReviewWindow() const { return orvexReviewWindow_.get(); }
    // The review feature, made now if it was not yet; null once the window has shut down.
    OrvexReviewWindow* reviewWindow();
    ComponentCatalogueController* componentCatalogue() const { return componentCatalogue_.get(); }
    ProjectMapController& projectMapController();
    // The frame remembered under this name would decide nothing (see WindowPlacement).
    const std::string& frameAutosaveName() const { return frameAutosaveName_; }
    // The size placement gave the window (its position is left to the window manager).
    const Rect& placedFrame() const { return placedFrame_; }

    static std::string autosaveName(const VantoraDocument& document);

    // WindowControllerBase / ProjectWindowControllerBase.
    void showWindow() override;
    bool hasWindow() const override { return window_ != nullptr; }
    void close() override;
    void refreshTitle() override;
    void showAutoSaveToast() override;
    void shutDown() override;
    // The name field, a section title, a size field or an open comment note keep what was typed.
    void commitEditing() override;

    void showSettings();
    void showFlow();
    void showComponentCatalogue();
    bool isLibraryShown() const { return libraryButton_.get_active(); }
    void beginTitleEdit();
    // Ends an edit of the name field: renames the project with its text (Return, Tab, a press
    // elsewhere in the window, the focus leaving).
    void controlTextDidEndEditing();
    // Ends an edit of the name field keeping the name it had (Escape).
    void cancelTitleEdit();
    bool isEditingTitle() const { return titleField_.get_editable(); }
    void reloadAllFrames();
    void toggleCommentsPanel();
    void toggleFramesSidebar();
    // Runs a window command of the key table (WindowShortcuts); false for an unknown name.
    bool performCommand(const std::string& command);
    // Whether a plain key (no Ctrl) may act on the canvas: the window's gate is open
    // (WindowCommands::canvasTakes: no sheet, no dialog over the canvas, the catalogue not on
    // screen, no text editor with the focus).
    bool canvasTakesPlainKeys() const;

    // --- Canvas input routing (DocumentWindowController+Monitors.cpp) -----------------------
    // The eight local event monitors, offered every event of the window in installation order
    // before any widget sees it; one that consumes stops the event. Installing keeps the ones
    // present; removing clears all.
    void installCanvasEventMonitors();
    void removeCanvasEventMonitors();
    std::size_t canvasEventMonitorCount() const { return localMonitors_.size(); }
    // The one rule for "the focus is in a text editor": a text field (editable or read-only) or a
    // text view holds the keyboard focus, or the focus lies inside a web page. The window's keys
    // and its commands' enabled states both ask it.
    bool keyboardFocusIsEditor() const;
    // The one rule for "a sheet is up": an alert or sheet of the shared sheets is attached to the
    // window, or another modal window stands over it.
    bool hasSheet() const;
    // A pinch step: the scale change since the last step (0.1: 10 % larger) at a window point
    // (origin top-left). True when the canvas took it.
    bool handleCanvasMagnify(double magnification, Point windowPoint);

private:
    void makeWindow(const VantoraDocument& document);
    void makeContent();
    void makeReviewFeature();
    void setReviewWorkspaceVisible(bool visible);
    void observeWindowState();
    void connectCanvasCallbacks();
    void placeWindow(const VantoraDocument& document);
    void buildToolbar();
    void installShortcuts();
    void configureLogoStack();
    void configureDockPlacement();
    void configureTitleField(const std::string& initialName);
    void applyDefaultPlacement();
    void windowDidBecomeKey();
    void windowDidResignKey();
    void windowWillClose();
    void finishTitleEdit();

    // Canvas input routing (DocumentWindowController+Monitors.cpp).
    struct MonitorEvent;
    using MonitorHandler = std::function<bool(const MonitorEvent&)>;
    struct LocalMonitor {
        std::uint64_t id = 0;
        unsigned kinds = 0;
        MonitorHandler handler;
    };
    using MonitorField = std::optional<std::uint64_t>;
    void installMonitor(MonitorField& field, unsigned kinds, MonitorHandler handler);
    void removeMonitor(MonitorField& field);
    bool dispatchMonitors(const MonitorEvent& event);
    bool handleMonitorEvent(GdkEvent* event);
    bool handleUndoKeyDown(const MonitorEvent& event);
    bool handleCanvasGesture(const MonitorEvent& event);
    bool handleCanvasDeselect(const MonitorEvent& event);
    bool handleCanvasDeleteKeyDown(const MonitorEvent& event);
    bool handleCanvasPanKey(const MonitorEvent& event);
    bool handleCanvasPanDrag(const MonitorEvent& event);
    bool handleCanvasAnnotationClick(const MonitorEvent& event);
    bool handleCanvasShortcutKeyDown(const MonitorEvent& event);
    WindowState windowState(Point windowPoint, bool sameWindow) const;
    // The shared tests of a pointer event, answered once however many monitors ask.
    const WindowState& windowState(const MonitorEvent& event) const;
    bool isFirstResponderControl() const;
    Point canvasPointFromWindow(Point windowPoint) const;

    std::vector<LocalMonitor> localMonitors_;  // in installation order
    std::uint64_t nextMonitorID_ = 1;
    MonitorField keyMonitor_;
    MonitorField canvasGestureMonitor_;
    MonitorField canvasDeselectMonitor_;
    MonitorField canvasDeleteKeyMonitor_;
    MonitorField canvasPanKeyMonitor_;
    MonitorField canvasPanDragMonitor_;
    MonitorField canvasAnnotationClickMonitor_;
    MonitorField canvasShortcutKeyMonitor_;
    Glib::RefPtr<Gtk::EventControllerLegacy> monitorController_;
    Glib::RefPtr<Gtk::GestureZoom> magnifyGesture_;
    std::set<unsigned> heldKeys_;       // hardware key codes down now (a second press is a repeat)
    std::uint64_t pointerEventNumber_ = 0;
    double lastPinchScale_ = 1;
    Point lastPointerWindowPoint_;

    std::weak_ptr<VantoraDocument> boundDocument_;
    std::unique_ptr<Gtk::Window> window_;
    Gtk::Overlay contentView_;
    Gtk::HeaderBar toolbar_;
    Gtk::Box toolbarStart_{Gtk::Orientation::HORIZONTAL, 4};
    Gtk::Box toolbarEnd_{Gtk::Orientation::HORIZONTAL, 4};
    Gtk::Button toggleSidebarButton_;
    Gtk::Button reloadButton_;
    Gtk::Box workspaceModes_{Gtk::Orientation::HORIZONTAL, 0};
    Gtk::ToggleButton flowButton_;
    Gtk::ToggleButton libraryButton_;
    Gtk::Button commentsButton_;
    Gtk::Button settingsButton_;
    Gtk::Label hiddenTitle_;
    std::unique_ptr<DocumentSplitViewController> splitViewController_;
    CanvasHost* canvasHost_ = nullptr;  // owned by the split view's canvas controller
    Gtk::Entry titleField_;
    Gtk::Picture logoView_;
    Gtk::Label logoLabel_;
    Gtk::Box logoStack_{Gtk::Orientation::HORIZONTAL, 8};
    std::unique_ptr<OrvexReviewWindow> orvexReviewWindow_;
    bool reviewShutDown_ = false;
    bool reviewWorkspaceVisible_ = true;  // handed to the review feature when it is made
    GtkWidget* reviewBarBelow_ = nullptr;  // weak: the canvas overlay the review bar stands above
    std::unique_ptr<ProjectMapWindowHost> projectMapHost_;
    std::unique_ptr<ProjectMapController> projectMapController_;
    std::unique_ptr<LibraryWindowHost> libraryHost_;  // before the catalogue, which borrows it
    std::unique_ptr<ComponentCatalogueController> componentCatalogue_;
    std::unique_ptr<WindowCommands> commands_;
    std::string frameAutosaveName_;
    Rect placedFrame_;
    bool monitorsInstalled_ = false;
    bool closing_ = false;
    bool endingTitleEdit_ = false;
    Glib::ustring nameBeforeEdit_;
    Lifetime lifetime_;  // last: callbacks check it before touching the controller
};

} // namespace vantora
