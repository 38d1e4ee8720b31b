/*
 * Builds and configures the GTK widgets of a form. New widgets are managed, so the container they
 * are added to takes over their lifetime, while a text view is supplied by the caller and only
 * styled and wrapped here. The accessible label is stored twice, once for assistive technology and
 * once as widget data that can be read back.
 */
#include "devices/CaptureFormViews.hpp"

#include "look/LabelFont.hpp"

#include <gtk/gtk.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

namespace vantora::CaptureFormViews {

namespace {
constexpr const char* accessibleLabelKey = "vt-accessible-label";
} // namespace

void setFont(Gtk::Label& label, double size, int weight) { setLabelFont(label, size, weight); }

Gtk::Label* label(const std::string& text, double size, int weight, const char* cssClass, bool wraps) {
    auto* made = Gtk::make_managed<Gtk::Label>(text);
    // FILL stretches the label across its allocation, so the zero xalign is what keeps short text
    // at the left.
    made->set_xalign(0);
    made->set_halign(Gtk::Align::FILL);
    if (wraps) {
        made->set_wrap(true);
        made->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
        // A wrapping label asks for its whole text on one line unless capped: a long help text
        // would widen its sheet to the width of the screen.
        made->set_max_width_chars(60);
    }
    setFont(*made, size, weight);
    if (cssClass) made->add_css_class(cssClass);
    return made;
}

void setAccessibleLabel(Gtk::Widget& widget, const std::string& text) {
    // The property list is variadic and must end with -1.
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, text.c_str(), -1);
    // The widget owns this copy; g_free releases it when the label is set again or the widget is
    // destroyed.
    g_object_set_data_full(G_OBJECT(widget.gobj()), accessibleLabelKey, g_strdup(text.c_str()), g_free);
}

std::string accessibleLabel(const Gtk::Widget& widget) {
    const auto* text = static_cast<const char*>(g_object_get_data(G_OBJECT(widget.gobj()), accessibleLabelKey));
    return text ? text : "";
}

Gtk::Entry* field(const std::string& placeholder, const std::string& accessible) {
    auto* entry = Gtk::make_managed<Gtk::Entry>();
    entry->set_placeholder_text(placeholder);
    entry->set_tooltip_text(placeholder);
    entry->set_hexpand(true);
    setAccessibleLabel(*entry, accessible);
    return entry;
}

Gtk::ScrolledWindow* textScroller(Gtk::TextView& view, int height, double size) {
    view.set_monospace(true);
    view.set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
    // Tab moves the focus on instead of being typed into the text.
    view.set_accepts_tab(false);
    view.set_left_margin(4);
    view.set_right_margin(4);
    view.set_top_margin(3);
    view.set_bottom_margin(3);
    auto provider = Gtk::CssProvider::create();
    // The cast drops any fraction, so a size of 12.5 gives 12px.
    provider->load_from_data("textview { font-size: " + std::to_string(static_cast<int>(size)) + "px; }");
    view.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    // Without horizontal scrolling, long lines have to wrap, as set on the view above.
    scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller->set_has_frame(true);
    scroller->set_min_content_height(height);
    // Equal minimum and maximum keep the height fixed, so longer text scrolls instead of growing
    // the form.
    scroller->set_max_content_height(height);
    scroller->set_size_request(-1, height);
    scroller->set_hexpand(true);
    scroller->set_child(view);
    return scroller;
}

std::string text(const Gtk::TextView& view) {
    auto buffer = view.get_buffer();
    // Passing true includes hidden characters.
    return buffer ? std::string(buffer->get_text(true)) : std::string();
}

} // namespace vantora::CaptureFormViews
