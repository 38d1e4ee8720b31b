#pragma once
// Adding frames on the canvas: the add-frame dialog shown over the canvas (the cards hidden
// behind it) until confirmed or cancelled, confirmed specs turned into frames, and pasted and
// dropped pictures and files turned into image frames placed as one batch. Files and pictures
// are decoded and optimised on workers; the store is written once per batch, on the main
// thread. In the routing it takes the paste key: into the dialog while it is shown, else new
// image frames when the clipboard holds something that makes them.
//
// The dialog is shown over the canvas view; what the project window answers (before the dialog
// shows, the settings, the Project tab, the PDF page import) it asks through
// CanvasWindowRequests.

#include "canvas/CanvasInteraction.hpp"
#include "model/JSONValueFwd.hpp"
#include "platform/Task.hpp"
#include "sources/AddFrameModal.hpp"
#include "sources/LocalServerDiscovery.hpp"

#include <gdk/gdk.h>
#include <gdkmm/clipboard.h>
#include <gtkmm/droptarget.h>
#include <glibmm/value.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Gtk {
class Overlay;
}

namespace vantora {

class ArrangementCommands;
class CanvasActions;
class CanvasSelection;
class FrameWrites;
class LinkLayerView;
class NativeBridge;
class SectionLayerView;
class VantoraDocument;
class ZoomCommands;
struct CanvasWindowRequests;

class AddFrameCommands final : public CanvasInteraction, public AddFrameModalDelegate {
public:
    // What hides behind the dialog: the cards, with their links, the section outlines and the
    // arrangement bar.
    struct Behind {
        NativeBridge& bridge;
        LinkLayerView& links;
        SectionLayerView& sections;
        ArrangementCommands& arrangement;
    };
    // All borrowed. `writes` stores a batch as one step; `zoom` fits the view to new frames;
    // `canvas` is the canvas view, which shows the dialog.
    AddFrameCommands(const std::weak_ptr<VantoraDocument>& document, CanvasSelection& selection, FrameWrites& writes,
                     ZoomCommands& zoom, const CanvasWindowRequests& window, Gtk::Overlay& canvas,
                     const Behind& behind);
    ~AddFrameCommands() override;
    AddFrameCommands(const AddFrameCommands&) = delete;
    AddFrameCommands& operator=(const AddFrameCommands&) = delete;

    // --- The dialog: made on first use and kept ------------------------------------------------
    AddFrameModal* modal() const { return modal_.get(); }
    bool isModalPresented() const;
    void presentModal();
    void dismissModal();
    // The canvas's commands "newFrame" (presentModal) and "dismissAddFrame" (dismissModal).
    void addActions(CanvasActions& actions);
    LocalServerDiscovery& serverDiscovery() { return serverDiscovery_; }
    void addFrameModalDidConfirmSpec(AddFrameModal& modal, const JSONObject& spec) override;
    void addFrameModalDidCancel(AddFrameModal& modal) override;

    // --- Paste and drop ---------------------------------------------------------------------
    // Into the dialog's Image / PDF tab while the dialog is shown.
    bool pasteIntoModal();
    // Reads the clipboard (asynchronously) into new image frames at the view's centre: copied
    // picture or PDF files, SVG data or text, any picture. False when it offers none of these.
    bool pasteImageFrames(const Glib::RefPtr<Gdk::Clipboard>& clipboard);
    // The paste command: into the dialog while it is shown, else new image frames.
    void paste();
    // A drop on the canvas (canvas point): picture or PDF files, or a picture, centred on it.
    bool handleDrop(const Glib::ValueBase& value, double x, double y);
    // What may be dropped on the canvas (the canvas adds it to itself): files (file URLs) and
    // pictures (PNG, TIFF and every other format GDK reads into a texture); drops go to handleDrop.
    const Glib::RefPtr<Gtk::DropTarget>& dropTarget() const { return dropTarget_; }

    // --- Placing image frames ---------------------------------------------------------------
    // Reads, decodes and optimises the files on workers, then places their frames as one batch.
    void importImageFiles(std::vector<std::string> paths, std::optional<Point> center);
    // Places image items as new frames around `center` (else the view's centre) in one undo
    // group ("Add Image", "Import Images" or "Import PDF Pages"), selects them and, for several,
    // fits the view to them. False without a document, items or frames.
    bool spawnImageFrames(const std::vector<JSONObject>& items, std::optional<Point> center,
                          std::optional<std::string> label);
    int imageBatchesInFlight() const { return imageBatchesInFlight_; }
    Point visibleCenterWorldPoint() const;
    Point dropWorldPoint(double x, double y) const;

    // CanvasInteraction: the window's paste key outside text fields.
    bool key(CanvasKey key) override {
        if (key == CanvasKey::pasteIntoDialog) return pasteIntoModal();
        return key == CanvasKey::paste && pasteImageFrames(canvasClipboard());
    }

private:
    // A picture without a file: its pixels are copied here, encoded and optimised on a worker.
    void importPicture(GdkTexture* texture, std::string name, std::optional<Point> center);
    bool importPDFFiles(std::vector<std::string> paths, std::optional<Point> center);
    bool isOverCanvas(const Gtk::Widget& widget) const;
    Size canvasSize() const;
    Glib::RefPtr<Gdk::Clipboard> canvasClipboard() const;
    // Hides or shows what lies behind the dialog.
    void setCardsVisible(bool visible);

    const std::weak_ptr<VantoraDocument>& document_;
    CanvasSelection& selection_;
    FrameWrites& writes_;
    ZoomCommands& zoom_;
    const CanvasWindowRequests& window_;
    Gtk::Overlay& canvas_;
    Behind behind_;
    LocalServerDiscovery serverDiscovery_;
    Glib::RefPtr<Gtk::DropTarget> dropTarget_;
    std::unique_ptr<AddFrameModal> modal_;  // taken off the canvas before it goes
    int imageBatchesInFlight_ = 0;
    Lifetime lifetime_;  // last: callbacks check it before touching the object
};

} // namespace vantora
