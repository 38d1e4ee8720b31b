#include "sources/AddFrameModal.hpp"

#include "model/JSONValue.hpp"
#include "sources/ImageTabPanel.hpp"
#include "sources/GitHubTabPanel.hpp"
#include "sources/ImageSpecItems.hpp"
#include "sources/PDFImportUI.hpp"
#include "sources/WebPageTabPanel.hpp"

#include <gtkmm/adjustment.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cmath>

namespace vantora {

AddFrameModal::AddFrameModal(LocalServerDiscovery& discovery) : serverDiscovery_(discovery) {
    installAddFrameStyle();
    set_name("vantora.addFrameModal");
    set_hexpand(true);
    set_vexpand(true);

    // Backdrop: black at 0.45 over the whole canvas; a click on it cancels.
    backdrop_.add_css_class("vt-add-frame-backdrop");
    backdrop_.set_hexpand(true);
    backdrop_.set_vexpand(true);
    auto backdropClick = Gtk::GestureClick::create();
    backdropClick->signal_released().connect([this](int, double, double) { cancelClicked(); });
    backdrop_.add_controller(backdropClick);
    set_child(backdrop_);

    // Card: 520 × 540, at most 0.94 of the width and 0.92 of the height, centred.
    card_.setCornerRadius(16);
    // Opaque: nothing of the canvas reads through the form.
    card_.setTintColor(VTDesign::bg2);
    card_.setContentView(&cardContent_);
    card_.set_name("vantora.addFrameModal.card");
    // The focus ring moves with the focus in one frame (the theme fades rings in and out over
    // 300 ms, which left a frame with the old ring still drawn and none on the new stop).
    card_.add_css_class("vt-add-frame-card");
    add_overlay(card_);
    signal_get_child_position().connect(
        [this](Gtk::Widget* child, Gdk::Rectangle& rect) {
            if (child != &card_) return false;
            const int width = get_width();
            const int height = get_height();
            int minW = 0, natW = 0, minH = 0, natH = 0, b1 = 0, b2 = 0;
            const int w = std::max(0, std::min(cardWidth, static_cast<int>(std::floor(width * 0.94))));
            card_.measure(Gtk::Orientation::HORIZONTAL, -1, minW, natW, b1, b2);
            const int cw = std::max(w, minW);
            card_.measure(Gtk::Orientation::VERTICAL, cw, minH, natH, b1, b2);
            const int ch = std::max(minH, std::min(cardHeight, static_cast<int>(std::floor(height * 0.92))));
            rect.set_x((width - cw) / 2);
            rect.set_y((height - ch) / 2);
            rect.set_width(cw);
            rect.set_height(ch);
            return true;
        },
        false);

    titleLabel_.add_css_class("vt-add-frame-title");
    titleLabel_.set_xalign(0);
    titleLabel_.set_margin_top(20);
    titleLabel_.set_margin_start(20);
    titleLabel_.set_margin_end(20);
    cardContent_.append(titleLabel_);

    tabControl_.set_name("vantora.addFrameModal.tabs");
    tabControl_.set_margin_top(14);
    tabControl_.set_margin_start(20);
    tabControl_.set_margin_end(20);
    tabControl_.set_hexpand(true);
    tabControl_.onSelect = [this](int index) {
        if (index >= 0 && index < static_cast<int>(tabIDs.size())) selectTab(tabIDs[static_cast<std::size_t>(index)]);
    };
    cardContent_.append(tabControl_);

    bodyScroll_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    bodyScroll_.set_overlay_scrolling(true);
    bodyScroll_.set_has_frame(false);
    bodyScroll_.set_min_content_height(100);
    bodyScroll_.set_vexpand(true);
    bodyScroll_.set_margin_top(20);
    bodyScroll_.set_margin_start(20);
    bodyScroll_.set_margin_end(20);
    bodyScroll_.set_name("vantora.addFrameModal.body");
    bodyContainer_.set_valign(Gtk::Align::START);
    bodyScroll_.set_child(bodyContainer_);
    cardContent_.append(bodyScroll_);

    cancelBtn_.set_name("vantora.addFrameModal.cancel");
    confirmBtn_.set_name("vantora.addFrameModal.confirm");
    cancelBtn_.signal_clicked().connect([this] { cancelClicked(); });
    confirmBtn_.signal_clicked().connect([this] { confirmClicked(); });
    footer_.set_halign(Gtk::Align::END);
    footer_.set_valign(Gtk::Align::CENTER);
    footer_.set_margin_top(20);
    footer_.set_margin_end(20);
    footer_.set_margin_bottom(16);
    footer_.append(cancelBtn_);
    footer_.append(confirmBtn_);
    cardContent_.append(footer_);

    // Escape and Return reach the dialog before the field or button that has the focus, also
    // when the focus is outside the dialog (the dock's button that opened it): while the dialog
    // is on screen its key controller sits on the window.
    keys_ = Gtk::EventControllerKey::create();
    keys_->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    keys_->signal_key_pressed().connect(
        [this](guint keyval, guint, Gdk::ModifierType state) {
            if (keyval == GDK_KEY_Tab || keyval == GDK_KEY_ISO_Left_Tab || keyval == GDK_KEY_KP_Tab) {
                const auto others = state & (Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK |
                                             Gdk::ModifierType::SUPER_MASK);
                if (others != Gdk::ModifierType{}) return false;
                const bool backward = keyval == GDK_KEY_ISO_Left_Tab ||
                                      (state & Gdk::ModifierType::SHIFT_MASK) != Gdk::ModifierType{};
                moveFocus(backward ? Gtk::DirectionType::TAB_BACKWARD : Gtk::DirectionType::TAB_FORWARD);
                return true;
            }
            const auto mods = state & (Gdk::ModifierType::SHIFT_MASK | Gdk::ModifierType::CONTROL_MASK |
                                       Gdk::ModifierType::ALT_MASK | Gdk::ModifierType::SUPER_MASK);
            if (mods != Gdk::ModifierType{}) return false;
            if (keyval == GDK_KEY_Escape) {
                cancelClicked();
                return true;
            }
            if (keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter) {
                if (confirmBtn_.get_sensitive()) confirmClicked();
                return true;
            }
            return false;
        },
        false);
    signal_map().connect([this] {
        auto* window = dynamic_cast<Gtk::Window*>(get_root());
        if (!window || window == keyWindow_) return;
        if (keyWindow_) keyWindow_->remove_controller(keys_);
        keyWindow_ = window;
        keyWindow_->add_controller(keys_);
    });
    signal_unmap().connect([this] {
        if (keyWindow_) keyWindow_->remove_controller(keys_);
        keyWindow_ = nullptr;
    });

    selectTab("web");
}

AddFrameModal::~AddFrameModal() {
    pdfImportID_.reset();
    if (pdfImport_) pdfImport_->cancel();
    if (keyWindow_) keyWindow_->remove_controller(keys_);
    if (installedView_) bodyContainer_.remove(*installedView_);
    installedView_ = nullptr;
    card_.setContentView(nullptr);
    remove_overlay(card_);
    unset_child();
}

std::function<void()> AddFrameModal::changeCallback() {
    return [this, alive = lifetime_.weak()] {
        if (alive) refreshConfirmState();
    };
}

AddFrameTabPanel& AddFrameModal::webPanel() {
    if (!webPanel_) webPanel_ = std::make_unique<WebPageTabPanel>(serverDiscovery_, changeCallback());
    return *webPanel_;
}

AddFrameTabPanel& AddFrameModal::githubPanel() {
    if (!githubPanel_) {
        githubPanel_ = std::make_unique<GitHubTabPanel>(changeCallback(), [this, alive = lifetime_.weak()] {
            if (alive && onOpenSettings) onOpenSettings();
        });
    }
    return *githubPanel_;
}

ImageTabPanel& AddFrameModal::imagePanel() {
    if (!imagePanel_) {
        imagePanel_ = std::make_unique<ImageTabPanel>(changeCallback());
        // PDFs dropped, pasted or chosen in the tab go through the page-range and progress sheets;
        // the run's items join the pending list together.
        imagePanel_->onImportPDFFiles = [this, alive = lifetime_.weak()](std::vector<std::string> paths) {
            if (!alive || imagePanel_->isImporting()) return;
            imagePanel_->setImporting(true);
            const std::uint64_t id = ++pdfImportRuns_;
            pdfImportID_ = id;
            auto run = PDFImportUI::prepare(
                std::move(paths), dynamic_cast<Gtk::Window*>(get_root()),
                [](const std::string& path) {
                    std::vector<JSONObject> items;
                    if (auto item = ImageSpecItems::fromFile(path)) items.push_back(std::move(*item));
                    return items;
                },
                [this, alive, id](std::vector<JSONObject> items) {
                    // A run cancelled or replaced meanwhile no longer owns the tab.
                    if (!alive || pdfImportID_ != id) return;
                    pdfImportID_.reset();
                    pdfImport_.reset();
                    imagePanel_->setImporting(false);
                    imagePanel_->appendSpecItems(items);
                });
            // The completion may have run already (nothing to wait for).
            if (pdfImportID_ == id) pdfImport_ = std::move(run);
        };
        // The tab leaving the screen (another tab chosen, the dialog closed by Escape or Cancel,
        // the window closing) ends its PDF import: no page-range sheet opens over the window
        // afterwards.
        imagePanel_->view().signal_unmap().connect([this, alive = lifetime_.weak()] {
            if (alive) cancelPDFImport();
        });
    }
    return *imagePanel_;
}

// Tab cycles through the card's shown controls and never leaves it for the window behind. The
// dialog takes Tab before the window does, so it also shows the focus ring, as the window's own
// Tab would (GTK draws :focus-visible only once the window says the keyboard moves the focus).
void AddFrameModal::moveFocus(Gtk::DirectionType direction) {
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    if (!window) return;
    window->set_focus_visible(true);
    Gtk::Widget* focus = window->get_focus();
    if (focus && !focus->is_ancestor(card_)) window->unset_focus();
    if (card_.child_focus(direction)) return;
    // Past the last control (or before the first): round to the other end.
    window->unset_focus();
    card_.child_focus(direction);
}

void AddFrameModal::endEditing() {
    if (auto* window = dynamic_cast<Gtk::Window*>(get_root())) window->unset_focus();
}

void AddFrameModal::selectTab(const std::string& id) {
    if (get_root()) endEditing();
    activeTabId_ = id;
    const auto found = std::find_if(tabIDs.begin(), tabIDs.end(), [&](const char* tab) { return id == tab; });
    if (found != tabIDs.end()) tabControl_.setSelectedSegment(static_cast<int>(found - tabIDs.begin()));
    installPanel(id);
    refreshConfirmState();
}

void AddFrameModal::installPanel(const std::string& id) {
    if (installedView_) {
        bodyContainer_.remove(*installedView_);
        installedView_ = nullptr;
    }
    titleLabel_.set_text("Add Frames");
    AddFrameTabPanel* panel = nullptr;
    if (id == "project") {
        // Without a factory, or when it gives none, nothing is installed and the confirm button
        // is disabled (no panel).
        panel = projectImportView ? projectImportView(changeCallback()) : nullptr;
        if (!panel) {
            currentPanel_ = nullptr;
            return;
        }
    } else if (id == "github") {
        panel = &githubPanel();
    } else if (id == "image") {
        panel = &imagePanel();
    } else {
        panel = &webPanel();
    }
    currentPanel_ = panel;
    installedView_ = &panel->view();
    installedView_->set_hexpand(true);
    bodyContainer_.append(*installedView_);
    bodyScroll_.get_vadjustment()->set_value(0);
    bodyScroll_.get_hadjustment()->set_value(0);
    panel->willAppear();
}

void AddFrameModal::refreshConfirmState() {
    confirmBtn_.set_label(currentPanel_ ? currentPanel_->confirmationTitle() : std::string("Add Frames"));
    confirmBtn_.set_sensitive(currentPanel_ && currentPanel_->canConfirm());
}

void AddFrameModal::confirmClicked() {
    if (get_root()) endEditing();
    if (!currentPanel_ || !currentPanel_->canConfirm()) return;
    if (currentPanel_->performConfirmation()) return;
    auto spec = currentPanel_->currentSpec();
    if (!spec) return;
    if (delegate) delegate->addFrameModalDidConfirmSpec(*this, *spec);
}

void AddFrameModal::cancelClicked() {
    if (delegate) delegate->addFrameModalDidCancel(*this);
}

bool AddFrameModal::pasteImage() {
    if (activeTabId_ != "image") return false;
    return imagePanel().pasteImage();
}

void AddFrameModal::reset() {
    webPanel().reset();
    githubPanel().reset();
    ImageTabPanel& images = imagePanel();
    // A PDF import still running belongs to the earlier use of the dialog: it ends with nothing.
    cancelPDFImport();
    images.reset();
    selectTab("web");
}

void AddFrameModal::cancelPDFImport() {
    if (!pdfImportID_) return;
    pdfImportID_.reset();
    if (auto run = std::exchange(pdfImport_, nullptr)) run->cancel();
    if (imagePanel_) imagePanel_->cancelPDFImport();
}

} // namespace vantora
