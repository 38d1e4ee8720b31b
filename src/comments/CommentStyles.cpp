/*
 * Builds the comment views' one CSS string and adds it to the default display, with a few small
 * GTK helpers for widget state beside it. Fixed rules come first with colours spliced in from
 * VTDesign, then tint classes generated from the PinColor swatches, so both palettes must be ready
 * as plain values before install() runs. Views call install() freely, since later calls return at
 * once. The helpers work on the single widget they are given and share nothing with the style
 * sheet.
 */
#include "comments/CommentStyles.hpp"

#include "comments/PinColor.hpp"
#include "look/VTDesign.hpp"

#include <gdkmm/display.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <string>

namespace vantora::CommentStyles {

// The flag is set only after a display has been found, so a call made before there is one does
// nothing and a later call can still install the sheet. It is a plain static without a lock, which
// fits GTK's rule of one UI thread.
void install() {
    static bool installed = false;
    if (installed) return;
    auto display = Gdk::Display::get_default();
    if (!display) return;
    installed = true;
    // Taken once because the accent is used in several rules below. Colours are copied into the
    // text here, so a later change to them would not reach a sheet that is already loaded.
    const std::string accent = VTDesign::accent.css();
    std::string css =
        ".vt-pin-card { background-color: rgb(36, 36, 36); border-radius: 16px; "
        "box-shadow: 0 0 0 1px rgba(255, 255, 255, 0.10), 0 12px 40px rgba(0, 0, 0, 0.45); color: " +
        VTDesign::text.css() +
        "; }\n"
        ".vt-pin-card textview, .vt-pin-card textview text { background: transparent; color: " + VTDesign::text.css() +
        "; font-size: 13px; caret-color: " + accent +
        "; }\n"
        ".vt-pin-title { font-size: 13px; font-weight: 600; }\n"
        ".vt-pin-picture-note { font-size: 12px; color: rgba(255, 255, 255, 0.55); }\n"
        ".vt-comment-icon { min-width: 26px; min-height: 26px; padding: 0; color: rgba(255, 255, 255, 0.55); }\n"
        ".vt-comment-icon.vt-on { color: " + accent +
        "; }\n"
        ".vt-comment-icon.vt-resolved { color: #33D17A; }\n"
        ".vt-accent-button { background: " + accent +
        "; color: white; font-weight: 600; min-height: 30px; border-radius: 7px; }\n"
        // Disabled, the button loses its accent: a faded accent still read as a live button.
        ".vt-accent-button:disabled { background: " + VTDesign::bg3.css() + "; color: " + VTDesign::text3.css() +
        "; box-shadow: inset 0 0 0 1px " + VTDesign::border.css() + "; }\n"
        // A menu button draws its own inner button over the outer node: the accent goes there, or
        // the theme's button shows as a dark square inside it.
        "menubutton.vt-accent-button { background: none; box-shadow: none; }\n"
        "menubutton.vt-accent-button > button { background: " + accent +
        "; color: white; min-height: 30px; border-radius: 7px; border: none; box-shadow: none; }\n"
        "menubutton.vt-accent-button > button:disabled { background: " + VTDesign::bg3.css() + "; color: " +
        VTDesign::text3.css() + "; box-shadow: inset 0 0 0 1px " + VTDesign::border.css() + "; }\n"
        ".vt-swatch { min-width: 22px; min-height: 22px; padding: 0; background: none; border: none; box-shadow: none; }\n"
        ".vt-comments-panel { background-color: " + VTDesign::bg2.css() + "; color: " + VTDesign::text.css() +
        "; }\n"
        ".vt-comments-panel listview, .vt-comments-panel row { background: transparent; }\n"
        ".vt-comments-panel row:selected { background-color: rgba(255, 255, 255, 0.08); }\n"
        ".vt-comment-title { font-size: 13px; font-weight: 600; color: " + VTDesign::text.css() + "; }\n"
        ".vt-comment-count, .vt-comment-empty { font-size: 13px; color: rgba(255, 255, 255, 0.55); }\n"
        ".vt-comment-meta { font-size: 11px; color: rgba(255, 255, 255, 0.55); }\n"
        ".vt-comment-text { font-size: 13px; color: " + VTDesign::text.css() + "; }\n"
        ".vt-comment-text.vt-dim { color: rgba(255, 255, 255, 0.55); }\n"
        ".vt-comment-menu-item { padding: 4px 10px; }\n";
    // The status circle's tint per colour key (rows are many: classes, not a provider per row).
    for (const auto& swatch : PinColor::swatches) {
        // The key becomes part of the class name, so "amber" gives .vt-tint-amber. A new swatch
        // gets its class here without further work, but its key must be valid in a CSS class name
        // and known to resolve(), or the class takes the fallback colour.
        css += ".vt-tint-" + std::string(swatch.key) + " { color: " + PinColor::resolve(swatch.key).css() + "; }\n";
    }
    // The same colour that resolve() gives for a key it does not know.
    css += ".vt-tint-other { color: " + VTDesign::text2.css() + "; }\n";
    css += ".vt-tint-resolved { color: " + PinColor::tertiaryLabel.css() + "; }\n";
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(css);
    // Application priority ranks above the theme, so these rules win over the theme's button and
    // list styles, and below the user's own style sheet.
    Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

} // namespace vantora::CommentStyles

#include <gdkmm/cursor.h>
#include <gtk/gtk.h>
#include <gtkmm/widget.h>

namespace vantora::CommentStyles {

// GTK's variadic call reads pairs of state and value up to the closing -1. The pressed state is a
// tristate, so the bool is turned into the tristate constants first.
void setAccessiblePressed(Gtk::Widget& widget, bool pressed) {
    gtk_accessible_update_state(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_STATE_PRESSED,
                                pressed ? GTK_ACCESSIBLE_TRISTATE_TRUE : GTK_ACCESSIBLE_TRISTATE_FALSE, -1);
}

// Selected takes a plain boolean. Turning it off resets the state to its default instead of
// announcing an explicit false.
void setAccessibleSelected(Gtk::Widget& widget, bool selected) {
    if (selected) gtk_accessible_update_state(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_STATE_SELECTED, TRUE, -1);
    else gtk_accessible_reset_state(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_STATE_SELECTED);
}

void setCursor(Gtk::Widget& widget, const char* name) { widget.set_cursor(Gdk::Cursor::create(name)); }

} // namespace vantora::CommentStyles
