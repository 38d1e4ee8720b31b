/*
 * Translates symbol names to icon theme names through a sorted constant table, then hands those
 * names to GTK to draw. Availability checks, image updates and paintable lookups first resolve the
 * name in the table and then call `install`, so the shipped icon folder is on the theme's search
 * path before the theme is used, even if no set-up code ran. Plain name queries touch neither the
 * theme nor a display. The only mutable state is the set of displays already handled, kept inside
 * `install` without a lock.
 */
#include "platform/ui/Symbols.hpp"

#include "platform/Paths.hpp"

#include <gtkmm/icontheme.h>
#include <gtkmm/image.h>

#include <algorithm>
#include <array>
#include <set>

namespace vantora {

namespace {

// Sorted by symbol name (checked by the tests); `shipped` icons live in resources/icons/.
constexpr std::array<Symbols::Entry, 63> kTable{{
    {"align.horizontal.center", "vt-align-horizontal-center-symbolic", true},
    {"align.horizontal.left", "vt-align-horizontal-left-symbolic", true},
    {"align.horizontal.right", "vt-align-horizontal-right-symbolic", true},
    {"align.vertical.bottom", "vt-align-vertical-bottom-symbolic", true},
    {"align.vertical.center", "vt-align-vertical-center-symbolic", true},
    {"align.vertical.top", "vt-align-vertical-top-symbolic", true},
    {"antenna.radiowaves.left.and.right", "vt-antenna-radiowaves-left-and-right-symbolic", true},
    {"arrow.clockwise", "view-refresh-symbolic", false},
    {"arrow.down.right", "vt-arrow-down-right-symbolic", true},
    {"arrow.left", "go-previous-symbolic", false},
    {"arrow.left.arrow.right", "object-flip-horizontal-symbolic", false},
    {"arrow.triangle.2.circlepath", "emblem-synchronizing-symbolic", false},
    {"arrow.up.left.and.arrow.down.right", "view-fullscreen-symbolic", false},
    {"arrow.uturn.backward", "edit-undo-symbolic", false},
    {"bubble.left.and.bubble.right", "vt-bubble-left-and-bubble-right-symbolic", true},
    {"camera", "camera-photo-symbolic", false},
    {"checkmark", "object-select-symbolic", false},
    {"checkmark.circle", "vt-checkmark-circle-symbolic", true},
    {"checkmark.circle.fill", "vt-checkmark-circle-fill-symbolic", true},
    {"checkmark.shield", "security-high-symbolic", false},
    {"chevron.backward", "go-previous-symbolic", false},
    {"chevron.down", "vt-chevron-down-symbolic", true},
    {"chevron.left.forwardslash.chevron.right", "vt-chevron-left-forwardslash-chevron-right-symbolic", true},
    {"chevron.right", "vt-chevron-right-symbolic", true},
    {"cursorarrow", "vt-cursorarrow-symbolic", true},
    {"desktopcomputer", "computer-symbolic", false},
    {"distribute.horizontal.center", "vt-distribute-horizontal-center-symbolic", true},
    {"distribute.vertical.center", "vt-distribute-vertical-center-symbolic", true},
    {"doc.on.doc", "edit-copy-symbolic", false},
    {"doc.text.magnifyingglass", "edit-find-symbolic", false},
    {"dot.radiowaves.left.and.right", "vt-dot-radiowaves-left-and-right-symbolic", true},
    {"ellipsis", "view-more-horizontal-symbolic", false},
    {"exclamationmark", "vt-exclamationmark-symbolic", true},
    {"folder.badge.plus", "folder-new-symbolic", false},
    {"gearshape", "emblem-system-symbolic", false},
    {"globe", "vt-globe-symbolic", true},
    {"hand.raised", "vt-hand-raised-symbolic", true},
    {"info", "dialog-information-symbolic", false},
    {"internaldrive", "drive-harddisk-symbolic", false},
    {"iphone", "phone-apple-iphone-symbolic", false},
    {"key.horizontal", "dialog-password-symbolic", false},
    {"link", "insert-link-symbolic", false},
    {"lock", "changes-prevent-symbolic", false},
    {"lock.open", "changes-allow-symbolic", false},
    {"minus.magnifyingglass", "vt-minus-magnifyingglass-symbolic", true},
    {"pencil", "document-edit-symbolic", false},
    {"photo", "image-x-generic-symbolic", false},
    {"play.fill", "media-playback-start-symbolic", false},
    {"plus", "list-add-symbolic", false},
    {"plus.bubble", "vt-plus-bubble-symbolic", true},
    {"plus.magnifyingglass", "vt-plus-magnifyingglass-symbolic", true},
    {"point.3.connected.trianglepath.dotted", "network-workgroup-symbolic", false},
    {"point.topleft.down.to.point.bottomright.curvepath", "vt-point-topleft-down-to-point-bottomright-curvepath-symbolic", true},
    {"safari", "web-browser-symbolic", false},
    {"server.rack", "network-server-symbolic", false},
    {"square.dashed", "vt-square-dashed-symbolic", true},
    {"square.grid.2x2", "vt-square-grid-2x2-symbolic", true},
    {"square.stack.3d.up.fill", "vt-square-stack-3d-up-fill-symbolic", true},
    {"stop.fill", "media-playback-stop-symbolic", false},
    {"terminal", "utilities-terminal-symbolic", false},
    {"text.bubble", "vt-text-bubble-symbolic", true},
    {"trash", "user-trash-symbolic", false},
    {"xmark", "window-close-symbolic", false},
}};

// Binary search, so it depends on the table's order: an entry added out of place can make itself
// or others unfindable. The returned pointer refers to static storage and stays valid for the
// program's life.
const Symbols::Entry* find(std::string_view symbol) {
    auto it = std::lower_bound(kTable.begin(), kTable.end(), symbol,
                               [](const Symbols::Entry& entry, std::string_view name) { return entry.symbol < name; });
    // `lower_bound` gives the first entry not less than the name, which need not be a match.
    // "chevron.left" lands on "chevron.left.forwardslash.chevron.right" and is rejected here; a
    // name after "xmark" gives `end()`, which must be tested before it is dereferenced.
    if (it == kTable.end() || it->symbol != symbol) return nullptr;
    return &*it;
}

// Asks the live icon theme, so the answer can change with the user's theme. Shipped icons are
// found only once `install` has added their folder, which is why callers run it first.
bool themeHas(const Symbols::Entry& entry, const Glib::RefPtr<Gdk::Display>& display) {
    return Gtk::IconTheme::get_for_display(display)->has_icon(std::string(entry.iconName));
}

} // namespace

std::span<const Symbols::Entry> Symbols::table() { return kTable; }

std::optional<std::string> Symbols::iconName(std::string_view symbol) {
    if (const Entry* entry = find(symbol)) return std::string(entry->iconName);
    return std::nullopt;
}

std::optional<std::filesystem::path> Symbols::iconSearchPath() {
    auto resources = Paths::resourcesDir();
    if (!resources) return std::nullopt;
    std::error_code error;
    auto folder = *resources / "icons";
    // The overload taking an error code reports a missing or unreadable folder as false instead of
    // throwing, so both end as "no folder".
    if (!std::filesystem::is_directory(folder, error)) return std::nullopt;
    return folder;
}

// Only the "icons" folder is known to exist at this point; the subfolders are appended without a
// check, so a returned path may still not be there.
std::optional<std::filesystem::path> Symbols::shippedIconsDirectory() {
    auto base = iconSearchPath();
    if (!base) return std::nullopt;
    return *base / "hicolor" / "scalable" / "actions";
}

void Symbols::install(const Glib::RefPtr<Gdk::Display>& display) {
    if (!display) return;
    static std::set<const void*> installed;  // main thread only
    // Keyed by the underlying GdkDisplay, so separate RefPtrs to one display count once and the
    // path is not added twice. The display is recorded before the folder is looked up, so later
    // calls return here whether or not a folder was found.
    if (!installed.insert(display->gobj()).second) return;
    auto folder = iconSearchPath();
    if (!folder) return;
    Gtk::IconTheme::get_for_display(display)->add_search_path(folder->string());
}

// False covers three cases alike: a name outside the table, a null display, and a known name whose
// icon the current theme lacks.
bool Symbols::isAvailable(std::string_view symbol, const Glib::RefPtr<Gdk::Display>& display) {
    const Entry* entry = find(symbol);
    if (!entry || !display) return false;
    install(display);
    return themeHas(*entry, display);
}

bool Symbols::setImage(Gtk::Image& image, std::string_view symbol, int pixelSize) {
    auto name = iconName(symbol);
    if (!name) {
        image.clear();
        // Clearing first keeps a reused image from still showing its previous symbol.
        return false;
    }
    install(image.get_display());
    image.set_from_icon_name(*name);
    image.set_pixel_size(pixelSize);
    // True means only that the table knows the name. Unlike `isAvailable` and `lookup`, this does
    // not ask the theme whether it has the icon.
    return true;
}

Glib::RefPtr<Gtk::IconPaintable> Symbols::lookup(std::string_view symbol, int pixelSize, int scale,
                                                 const Glib::RefPtr<Gdk::Display>& display) {
    const Entry* entry = find(symbol);
    if (!entry || !display) return {};
    install(display);
    // GTK's `lookup_icon` answers an unknown name with a placeholder "missing" icon rather than
    // null, so this test is what lets callers get an empty pointer.
    if (!themeHas(*entry, display)) return {};
    // `pixelSize` is in logical pixels and `scale` is the display's factor: 16 at scale 2 asks for
    // an icon fit for 32 device pixels.
    return Gtk::IconTheme::get_for_display(display)->lookup_icon(std::string(entry->iconName), pixelSize, scale,
                                                                Gtk::TextDirection::NONE,
                                                                Gtk::IconLookupFlags::FORCE_SYMBOLIC);
}

} // namespace vantora
