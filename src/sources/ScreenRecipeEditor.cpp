/*
 * Lays out the recipe form and runs it as a sheet. The constructor fills a multi-line flow view
 * and a one-line deeplink entry from the optional values, and flow() and deeplink() read the
 * widgets back directly, so there is no second copy of the text to fall out of step. present()
 * builds the editor, hands it to the sheet as its accessory and reads both texts only when the
 * sheet is answered with Save.
 */
#include "sources/ScreenRecipeEditor.hpp"

#include "look/LabelFont.hpp"
#include "model/FrameModel.hpp"
#include "platform/ui/Accessibility.hpp"
#include "platform/ui/Sheets.hpp"

#include <gtk/gtk.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/window.h>

namespace vantora {

namespace {

// The label is managed, so the box it is appended to takes it over; use this only for a label that
// gets a parent.
Gtk::Label* caption(const std::string& text) {
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->set_xalign(0);
    label->set_halign(Gtk::Align::START);
    return label;
}

} // namespace

// A missing value and an empty one both show as an empty field, so the form cannot tell them apart
// afterwards.
ScreenRecipeEditor::ScreenRecipeEditor(const std::optional<std::string>& flow, const std::optional<std::string>& deeplink)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 8) {
    set_name("vantora.screenRecipe");
    set_size_request(initialWidth, initialHeight);

    // Plain text, kept exactly as typed (GTK makes no quote or dash substitutions), wrapping at
    // the view's width.
    flowView_.set_name("vantora.screenRecipe.flow");
    flowView_.set_monospace(true);
    flowView_.set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
    // Tab moves the focus on instead of typing a tab, which YAML does not allow as indentation.
    flowView_.set_accepts_tab(false);
    flowView_.set_left_margin(4);
    flowView_.set_right_margin(4);
    flowView_.set_top_margin(3);
    flowView_.set_bottom_margin(3);
    flowView_.get_buffer()->set_text(flow.value_or(""));
    auto font = Gtk::CssProvider::create();
    font->load_from_data("textview { font-size: 12px; font-weight: normal; }");
    // The provider goes on this view's own style context, so its textview rule reaches no other
    // text view.
    flowView_.get_style_context()->add_provider(font, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    Accessibility::setLabel(flowView_, "Flow YAML or file path");
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    // Lines wrap, so there is no horizontal scrolling. Equal minimum and maximum heights make a
    // long flow scroll rather than stretch the sheet.
    scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller->set_has_frame(true);
    scroller->set_size_request(-1, 160);
    scroller->set_min_content_height(160);
    scroller->set_max_content_height(160);
    scroller->set_hexpand(true);
    scroller->set_child(flowView_);

    deeplinkField_.set_name("vantora.screenRecipe.deeplink");
    deeplinkField_.set_placeholder_text("myapp://screen");
    deeplinkField_.set_text(deeplink.value_or(""));
    deeplinkField_.set_hexpand(true);
    Accessibility::setLabel(deeplinkField_, "Deeplink");

    auto* help = Gtk::make_managed<Gtk::Label>(helpText);
    help->set_xalign(0);
    help->set_wrap(true);
    help->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    help->set_max_width_chars(1);  // wraps at the editor's width instead of widening it
    help->set_hexpand(true);
    help->add_css_class("vt-text2");
    setLabelFont(*help, 11);

    append(*caption("Flow (YAML or file path)"));
    append(*scroller);
    append(*caption("Deeplink (optional)"));
    append(deeplinkField_);
    append(*help);
}

ScreenRecipeEditor::~ScreenRecipeEditor() = default;

std::string ScreenRecipeEditor::flow() const { return std::string(flowView_.get_buffer()->get_text(true)); }

std::string ScreenRecipeEditor::deeplink() const { return std::string(deeplinkField_.get_text()); }

// `frame` is read only before this returns, so it need not outlive the sheet; `save` is moved into
// the completion.
std::shared_ptr<AlertSession> ScreenRecipeEditor::present(Gtk::Window& window, const FrameModel& frame,
                                                          std::function<void(std::string, std::string)> save) {
    auto* editor = Gtk::make_managed<ScreenRecipeEditor>(frame.flow(), frame.deeplink());
    AlertSpec spec;
    spec.style = AlertStyle::informational;
    spec.messageText = "Screen flow \u00b7 " + frame.label;
    spec.informativeText =
        "Save how to open this screen. Your coding agent can read this recipe and capture a fresh screenshot.";
    // Return inside the flow text makes a new line; the Save button takes Return elsewhere.
    spec.buttons = {AlertButton{"Save"}, AlertButton{"Cancel"}};
    spec.accessory = editor;
    spec.initialFocus = &editor->flowView();
    // Save is tied to alertFirstButtonReturn by being first in spec.buttons; another order there
    // would attach saving to another button.
    return Sheets::shared().beginSheet(window, std::move(spec), [editor, save = std::move(save)](AlertResponse response) {
        // The alert keeps its accessory until this completion has run.
        if (response == alertFirstButtonReturn && save) save(editor->flow(), editor->deeplink());
    });
}

} // namespace vantora
