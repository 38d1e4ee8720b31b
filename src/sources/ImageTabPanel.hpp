#pragma once
// The "Image / PDF" tab: the user gathers pictures into a pending list (files chosen in an open
// panel, dropped or pasted; picture data dropped or pasted), each shown as a thumbnail tile
// with a remove button, may name the batch, and confirms; the tab gives the dialog one spec of
// kind "image" listing every pending picture. Files are read, decoded and optimised on a
// worker; the list takes them in the order they were given.
//
// PDF pages and simulator screenshots arrive with their own features: PDF files are passed to
// `onImportPDFFiles` when it is set (and left out otherwise); "Capture from Simulator…" runs the
// capturer device capture installs at start-up (disabled while none is installed).

#include "sources/AddFrameTabPanel.hpp"
#include "sources/ImageDropView.hpp"

#include "model/JSONValue.hpp"
#include "platform/Task.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantora {

class ImageTabPanel : public Gtk::Box, public AddFrameTabPanel {
public:
    struct Pending {
        std::string name;
        Glib::RefPtr<Gdk::Texture> image;  // the tile's picture
        std::string dataURL;
        std::int64_t natW = 0;
        std::int64_t natH = 0;
        std::optional<JSONValue> pdfPage;  // {"fileName", "pageNumber", "pageCount"} for PDF pages
        std::optional<JSONValue> simulatorCapture;  // the recipe of a device screenshot
    };

    // Takes a device screenshot from `window`'s capture sheets and hands back the recipe used
    // (its JSON object), the name of the item, the PNG bytes and their pixel size.
    using SimulatorShot = std::function<void(JSONValue recipe, std::string name, std::string png, int width, int height)>;
    using SimulatorCapturer = std::function<void(Gtk::Window& window, SimulatorShot done)>;
    static void setSimulatorCapturer(SimulatorCapturer capturer);
    // "Capture from Simulator…": the capturer on the tab's window; the shot joins the list.
    void captureSimulator();

    explicit ImageTabPanel(std::function<void()> onValidityChange);
    ~ImageTabPanel() override;

    Gtk::Widget& view() override { return *this; }
    std::optional<JSONObject> currentSpec() override;
    bool canConfirm() override { return !isImporting_ && preparing_ == 0 && !pending_.empty(); }
    void reset() override;

    bool pasteImage() { return dropView_.handlePaste(); }
    void addFilesFromURLs(const std::vector<std::string>& paths);
    void addImage(const Glib::RefPtr<Gdk::Texture>& image, const std::string& name);
    // Takes item dictionaries ({"name", "dataURL", "natW", "natH", optional "pdfPage"}) into the
    // list after checking them; the others are skipped.
    void appendSpecItems(const std::vector<JSONObject>& items);
    void openFilePicker();
    void rebuildPreviews();
    void cancelPDFImport();
    void setImporting(bool importing);

    // Hands PDF files (with the other files of the same batch, in order) to the PDF import.
    std::function<void(std::vector<std::string> paths)> onImportPDFFiles;

    const std::vector<Pending>& pending() const { return pending_; }
    bool isImporting() const { return isImporting_; }
    // Files being read on the worker.
    int preparing() const { return preparing_; }
    ImageDropView& dropView() { return dropView_; }
    Gtk::Entry& labelField() { return labelField_; }
    Gtk::Button& captureButton() { return captureButton_; }
    Gtk::Box& previewStack() { return previewStack_; }
    Gtk::Box& previewWrap() { return previewWrap_; }

    // A checked item with its thumbnail (made on a worker).
    struct Prepared;

private:
    static SimulatorCapturer& simulatorCapturer();
    // Runs `work` on a worker; what it prepared joins the list unless a reset came first.
    void prepareOnWorker(std::function<std::vector<Prepared>()> work);
    void takePrepared(std::vector<Prepared> prepared);

    std::function<void()> onValidityChange_;
    Gtk::Button captureButton_{"Capture from Simulator…"};
    ImageDropView dropView_{false};
    Gtk::Label importStatus_;
    Gtk::Box previewWrap_{Gtk::Orientation::VERTICAL, 4};
    Gtk::ScrolledWindow previewScroll_;
    Gtk::Box previewStack_{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Entry labelField_;
    std::vector<Pending> pending_;
    bool isImporting_ = false;
    int preparing_ = 0;
    Generation generation_;  // a reset drops the results of files still being read
    Lifetime lifetime_;      // last
};

} // namespace vantora
