#pragma once
// The dialog through which the user adds frames: laid over the whole canvas, a dimming
// backdrop, a glass card with the title, a tab bar of the four frame sources ("Project", "Web
// Page", "GitHub", "Image / PDF"), a scrolling body with the active source's panel and a footer
// with Cancel and the confirm button. The dialog knows the panels only as AddFrameTabPanel; it
// never removes itself: its delegate (the canvas) does that on confirm and on cancel.
//
// Keys while it is shown: Escape cancels, Return confirms (when the confirm button is enabled).

#include "look/VTGlassEffectView.hpp"
#include "platform/Task.hpp"
#include "sources/AddFrameForm.hpp"
#include "sources/AddFrameTabPanel.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/window.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantora {

class AddFrameModal;
class ImageTabPanel;
class LocalServerDiscovery;
class Sheets;

class AddFrameModalDelegate {
public:
    virtual ~AddFrameModalDelegate() = default;
    virtual void addFrameModalDidConfirmSpec(AddFrameModal& modal, const JSONObject& spec) = 0;
    virtual void addFrameModalDidCancel(AddFrameModal& modal) = 0;
};

class AddFrameModal : public Gtk::Overlay {
public:
    static constexpr std::array<const char*, 4> tabIDs{"project", "web", "github", "image"};
    static constexpr std::array<const char*, 4> tabLabels{"Project", "Web Page", "GitHub", "Image / PDF"};
    static constexpr int cardWidth = 520;
    static constexpr int cardHeight = 540;

    // `discovery` (borrowed) outlives the dialog; the Web Page tab uses it.
    explicit AddFrameModal(LocalServerDiscovery& discovery);
    ~AddFrameModal() override;
    AddFrameModal(const AddFrameModal&) = delete;
    AddFrameModal& operator=(const AddFrameModal&) = delete;

    // Borrowed; the canvas sets itself and outlives the dialog.
    AddFrameModalDelegate* delegate = nullptr;
    // Makes the Project tab's panel; asked anew at every install of that tab.
    using ProjectImportFactory = std::function<AddFrameTabPanel*(std::function<void()> onChange)>;
    ProjectImportFactory projectImportView;
    std::function<void()> onOpenSettings;

    // Clears the Web Page, GitHub and Image / PDF tabs and selects the Web Page tab.
    void reset();
    // Ends the Image / PDF tab's running PDF import; its late result is ignored.
    void cancelPDFImport();
    // With the Image / PDF tab active, hands the clipboard to that tab; false otherwise.
    bool pasteImage();
    void selectTab(const std::string& id);
    void refreshConfirmState();
    void confirmClicked();
    void cancelClicked();

    const std::string& activeTabId() const { return activeTabId_; }
    AddFrameTabPanel* currentPanel() const { return currentPanel_; }
    AddFrameTabPanel& webPanel();
    AddFrameTabPanel& githubPanel();
    ImageTabPanel& imagePanel();

    // Views, for tests.
    Gtk::Widget& card() { return card_; }
    Gtk::Widget& backdrop() { return backdrop_; }
    Gtk::Label& titleLabel() { return titleLabel_; }
    SegmentedControl& tabControl() { return tabControl_; }
    Gtk::ScrolledWindow& bodyScroll() { return bodyScroll_; }
    Gtk::Button& cancelButton() { return cancelBtn_; }
    Gtk::Button& confirmButton() { return confirmBtn_; }

private:
    void installPanel(const std::string& id);
    void endEditing();
    void moveFocus(Gtk::DirectionType direction);
    std::function<void()> changeCallback();

    LocalServerDiscovery& serverDiscovery_;
    Gtk::Box backdrop_;
    VTGlassEffectView card_;
    Gtk::Box cardContent_{Gtk::Orientation::VERTICAL};
    Gtk::Label titleLabel_{"Add Frames"};
    SegmentedControl tabControl_{{tabLabels.begin(), tabLabels.end()}};
    Gtk::Box bodyContainer_{Gtk::Orientation::VERTICAL};
    Gtk::ScrolledWindow bodyScroll_;
    Gtk::Box footer_{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Button cancelBtn_{"Cancel"};
    Gtk::Button confirmBtn_{"Add Frames"};
    Glib::RefPtr<Gtk::EventControllerKey> keys_;
    Gtk::Window* keyWindow_ = nullptr;  // borrowed while the dialog is mapped in it
    std::string activeTabId_ = "web";
    std::unique_ptr<AddFrameTabPanel> webPanel_;
    std::unique_ptr<AddFrameTabPanel> githubPanel_;
    std::shared_ptr<CancellationSource> pdfImport_;  // the running PDF import of the Image / PDF tab
    std::optional<std::uint64_t> pdfImportID_;       // the run that owns the tab; none when idle
    std::uint64_t pdfImportRuns_ = 0;
    std::unique_ptr<ImageTabPanel> imagePanel_;
    AddFrameTabPanel* currentPanel_ = nullptr;
    Gtk::Widget* installedView_ = nullptr;
    Lifetime lifetime_;  // last: the change callbacks given to panels hold it weakly
};

} // namespace vantora
