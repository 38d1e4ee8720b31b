/*
 * Declares a single object that stands behind several narrow host interfaces, so a feature holding
 * its own interface reaches the canvas without depending on the host's type. A call arrives
 * through a virtual method and is forwarded to the canvas or one of its members. Where two
 * interfaces declare the same signature, one override serves both. The reference to the canvas is
 * its only field, so there is no second state to keep in step.
 */
#pragma once
// What the canvas's feature objects may ask of the canvas, in one private object: it implements
// the interactions' host (CanvasInteractionHost) and each feature's narrow host interface over
// the canvas's state, so that the canvas's own face shows none of them; it answers the one-line
// questions itself. Only CanvasFeatures makes one; it lives as long as the canvas.

#include "canvas/CanvasInteraction.hpp"
#include "canvas/comments/CommentEditing.hpp"
#include "canvas/devices/DeviceCommands.hpp"
#include "canvas/devserver/WebSourcePart.hpp"
#include "canvas/dock/DockCommands.hpp"
#include "canvas/frames/AddFrameCommands.hpp"
#include "canvas/frames/FrameCardsPart.hpp"
#include "canvas/frames/FrameCommands.hpp"
#include "canvas/selection/SidebarRequests.hpp"

namespace vantora {

// A forward declaration is enough because this header only stores a reference. It also keeps the
// host's full header out of whatever includes this one; the definitions include it instead.
class CanvasHost;

// A pure virtual method added to any of these bases needs an override here, or the class turns
// abstract and can no longer be constructed.
class CanvasServices final : public CanvasInteractionHost,
                             public FrameCardsHost,
                             public AddFrameHost,
                             public FrameCommandsHost,
                             public CommentEditingHost,
                             public SidebarRequestsHost,
                             public DeviceCommandsHost,
                             public WebSourcePartHost,
                             public DockCommandsHost {
public:
    // Only binds the reference, so it may run while the canvas is still being set up. Methods that
    // go through the canvas's features must wait until those exist.
    explicit CanvasServices(CanvasHost& canvas) : canvas_(canvas) {}
    // Interface references should all lead to one object, so copying is off. Declaring these also
    // suppresses the implicit moves.
    CanvasServices(const CanvasServices&) = delete;
    CanvasServices& operator=(const CanvasServices&) = delete;

    // Returns shared ownership: a feature that stores the result keeps the document alive, whereas
    // the selection holds it only weakly.
    std::shared_ptr<VantoraDocument> document() const override;
    const CanvasSelection& selection() const override;
    void setFrameSelection(const std::vector<std::string>& ids) override;
    void setSelectedSectionID(std::optional<std::string> id) override;
    Point canvasPoint(Point client) const override;
    bool isRegionOf(const Gtk::Widget& widget, Point canvas) const override;
    std::optional<CardGrip> cardGripAt(Point canvas) const override;
    std::optional<CardGrip> pressCardGrip(Point canvas, std::uint32_t eventTime) override;
    PointerModifiers currentModifiers() const override;
    std::optional<std::uint64_t> currentPressNumber() const override;
    void scheduleGesturePreview() override;
    void endGesturePreview() override;
    void cursorNeedsUpdate() override;
    void showClosedHandCursor() override;
    void showSnapGuides(const std::vector<FrameSnapping::Guide>& guides) override;
    void refreshNativeViewsFromWorkspace() override;
    ViewportModel gestureBaseViewport() const override;
    void queueViewport(const ViewportModel& viewport) override;
    void moveSelection(const std::vector<std::pair<std::string, Point>>& targets, const std::string& action) override;
    // Returns a separate record; the frame passed in is const and keeps its own geometry.
    FrameModel frameWithLivePreview(const FrameModel& frame) const override;
    bool hasLivePreview() const override;
    Point worldPoint(double x, double y) const override;
    Point worldPoint(Point windowPoint) const override;
    Point clientPoint(Point canvas) const override;
    void clearLinkSelectionAndHover() override;
    // False means the link was already selected, so the caller can skip a redraw; hoverLink
    // answers the same way for an unchanged hover.
    bool selectLink(const std::string& id) override;
    bool hoverLink(const std::optional<std::string>& id) override;
    bool annotationMode() const override;
    bool isModalPresented() const override;
    void showAreaSelection(const std::optional<Rect>& worldRect) override;
    bool isProjecting() const override;
    void showOverCanvas(Gtk::Widget& dialog) override;
    void removeFromCanvas(Gtk::Widget& dialog) override;
    bool isShownOverCanvas(const Gtk::Widget& dialog) const override;
    void setAllCardsVisible(bool visible) override;
    void focusCanvas() override;
    bool isInWindow() const override;
    Size canvasSize() const override;
    Glib::RefPtr<Gdk::Clipboard> canvasClipboard() const override;
    void zoomToSelectedFrame() override;
    void zoomToFit(const std::optional<std::vector<FrameModel>>& frames) override;
    void beforeAddFrame() override;
    void openSettings() override;
    AddFrameModal::ProjectImportFactory projectImportFactory() const override;
    bool importPDFPages(std::vector<std::string> paths, std::optional<Point> center) override;
    void showToast(const std::string& message, double seconds) override;
    Gtk::Overlay& canvasOverlay() override;
    // A pointer, unlike the overlay's reference, so test it before use.
    Gtk::Window* canvasWindow() override;
    void closeComments() override;
    void fixCommentsWithAgent() override;
    PointerModifiers pressModifiers() const override;
    void selectFrame(const std::string& id, bool additive) override;
    void reloadFrame(const std::string& id) override;
    void presentAddFrameModal() override;
    void reloadProjectVantora() override;
    bool panLocked() const override;
    void setPanLocked(bool locked) override;
    void setAnnotationMode(bool on) override;
    void toggleCommentsPanel() override;

private:
    // Not owned, and it must outlive this object. Const methods can still change the canvas,
    // because const does not reach through a reference.
    CanvasHost& canvas_;
};

} // namespace vantora
