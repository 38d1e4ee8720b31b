#pragma once
// The commands on frames: deleting the selection (the Delete key and the menu), and what a
// card's buttons and fields ask of their frame: closing it, reloading it (or every page frame),
// going back, loading a typed address, committing a typed size, preset or title, freezing a live
// page into a picture of itself and restoring it. Each store write is one store operation (the
// deletion of several frames one undo group, "Delete Frames"). The pure rules (addresses, sizes,
// titles, snapshot pixels) are FrameCommandRules'. In the routing it answers the Delete key when
// frames are selected.
//
// The device-capture commands on a card (live preview, capture settings, new screenshot, screen
// recipe) are DeviceCommands'.

#include "canvas/CanvasInteraction.hpp"
#include "frames/FrameCardIntent.hpp"
#include "platform/Task.hpp"

#include <giomm/cancellable.h>

#include <memory>
#include <string>
#include <unordered_set>

namespace Gtk {
class Overlay;
}

namespace vantora {

class CanvasActions;
class CanvasSelection;
class FrameWrites;
class NativeBridge;
class VantoraDocument;

class FrameCommands final : public CanvasInteraction {
public:
    // All borrowed. `writes` deletes the selection as one step; `canvas` is the canvas view (its
    // toasts); `bridge` is the canvas's page bridge: the cards' pages are loaded, captured and
    // sent back through it.
    FrameCommands(const std::weak_ptr<VantoraDocument>& document, CanvasSelection& selection, FrameWrites& writes,
                  Gtk::Overlay& canvas, NativeBridge& bridge)
        : document_(document), selection_(selection), writes_(writes), canvas_(canvas), bridge_(bridge) {}

    // Runs a card's frame command; false for intents that are not frame commands (those of the
    // device captures among them).
    bool perform(const std::string& id, const FrameCardIntent& intent);

    // Deletes the selected frames as one undo group "Delete Frames"; false when nothing was
    // selected or there is no document.
    bool deleteSelection();
    // Takes the frame out of the selection, then deletes it.
    void close(const std::string& id);
    // Reloads one page frame from its stored address; nothing for an image frame or an id the
    // store does not hold.
    void reload(const std::string& id);
    // Reloads every page frame from its stored address.
    void reloadAll();
    // The canvas's command "reloadFrame" (reload), which takes the frame's id.
    void addActions(CanvasActions& actions);
    void goBack(const std::string& id);
    // Loads a typed address in the card (the stored address stays); a refused one is explained in
    // a toast.
    void navigate(const std::string& id, const std::string& url);
    void applySizePreset(const std::string& id, const std::string& preset);
    void commitSize(const std::string& id, double w, double h);
    void commitTitle(const std::string& id, const std::string& label);
    // Turns a live page into a picture of itself (asynchronous; once per frame at a time).
    void freezeAsSnapshot(const std::string& id);
    void restoreToLive(const std::string& id);
    const std::unordered_set<std::string>& capturesInProgress() const { return capturesInProgress_; }
    // The canvas tears down: page captures in flight end quietly.
    void cancelCaptures() { captureCancellable_->cancel(); }

    // CanvasInteraction: the Delete key (after the selected link's owner).
    bool key(CanvasKey key) override { return key == CanvasKey::deleteSelection && deleteSelection(); }

private:
    const std::weak_ptr<VantoraDocument>& document_;
    CanvasSelection& selection_;
    FrameWrites& writes_;
    Gtk::Overlay& canvas_;
    NativeBridge& bridge_;
    std::unordered_set<std::string> capturesInProgress_;
    Glib::RefPtr<Gio::Cancellable> captureCancellable_ = Gio::Cancellable::create();
    Lifetime lifetime_;  // last: capture completions check it
};

} // namespace vantora
