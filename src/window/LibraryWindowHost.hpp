#pragma once
// What the Library overlay reaches of its project window: the canvas it covers, and hiding the
// canvas's cards and dock under it while it is shown.

#include "devserver/ComponentCatalogueController.hpp"

namespace vantora {

class DocumentWindowController;

class LibraryWindowHost final : public LibraryHost {
public:
    // The controller is borrowed: it owns this host.
    explicit LibraryWindowHost(DocumentWindowController& controller) : controller_(controller) {}

    Gtk::Overlay* libraryCanvas() override;
    void setLibraryCovering(bool covering) override;
    Gtk::Window* libraryWindow() override;
    void libraryAddedFrame(const std::string& frameID) override;

private:
    DocumentWindowController& controller_;
};

} // namespace vantora
