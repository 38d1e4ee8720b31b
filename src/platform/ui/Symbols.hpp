#pragma once
// The design's symbol names ("trash", "align.horizontal.left", …) mapped to icons: a theme
// icon where the default (Adwaita) theme has a fitting one, otherwise a symbolic SVG we ship,
// named "vt-<symbol with dots as dashes>-symbolic", in resources/icons/hicolor/scalable/actions
// (resources/icons joins the icon theme's search path; the hicolor fallback theme then finds
// them). All icons are symbolic, so they take the widget's CSS colour as their tint.

#include <gdkmm/display.h>
#include <gtkmm/iconpaintable.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Gtk {
class Image;
}

namespace vantora {

class Symbols {
public:
    Symbols() = delete;

    struct Entry {
        std::string_view symbol;    // the design's name
        std::string_view iconName;  // the icon theme name to look up
        bool shipped;               // true when the icon is one of ours in resources/icons/
    };

    // Every known symbol, sorted by symbol name.
    static std::span<const Entry> table();

    // The icon name for a symbol; nothing for a name the table does not know.
    static std::optional<std::string> iconName(std::string_view symbol);

    // The folder added to the icon theme's search path (resources/icons), and the folder that
    // holds our icon files below it; nothing when the resources folder is missing.
    static std::optional<std::filesystem::path> iconSearchPath();
    static std::optional<std::filesystem::path> shippedIconsDirectory();

    // Adds the shipped icons to the icon theme of `display` (once per display). Called by the
    // application's theme set-up; safe to call again.
    static void install(const Glib::RefPtr<Gdk::Display>& display);

    // Whether the symbol resolves to an icon the display's theme can load now.
    static bool isAvailable(std::string_view symbol, const Glib::RefPtr<Gdk::Display>& display);

    // Shows the symbol in `image` at `pixelSize`. Returns false and clears the image for an
    // unknown name (a name the system does not know leaves the image empty).
    static bool setImage(Gtk::Image& image, std::string_view symbol, int pixelSize);

    // A paintable for drawing the symbol yourself (snapshot or cairo); nothing when unknown.
    static Glib::RefPtr<Gtk::IconPaintable> lookup(std::string_view symbol, int pixelSize, int scale,
                                                   const Glib::RefPtr<Gdk::Display>& display);
};

} // namespace vantora
