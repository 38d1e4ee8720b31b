/*
 * A zone that takes a click, a drop or a paste and passes it on through the onClick, onFiles and
 * onPaste callbacks. The mode fixed at construction decides what it accepts: one project folder,
 * or pictures and PDFs. A drop is answered at once; a paste is accepted from a peek at the
 * clipboard and delivered later, if the zone still exists and is enabled. Hover and drag state are
 * kept apart and meet in updateAppearance. The small tile at the end shows one image and reports
 * its removal in a later turn.
 */
#include "sources/ImageDropView.hpp"

#include "look/Pressable.hpp"

#include "sources/AddFrameForm.hpp"
#include "sources/ImageSpecItems.hpp"
#include "platform/ui/ClipboardPeek.hpp"
#include "platform/ui/DroppedFiles.hpp"

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/gestureclick.h>

#include <algorithm>

namespace vantora {

namespace {

bool isDirectory(const std::string& path) {
    // The directory test follows links, so a link to a folder passes it; the second test turns
    // that link away.
    return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR) && !g_file_test(path.c_str(), G_FILE_TEST_IS_SYMLINK);
}

bool containsPDF(const std::vector<std::string>& paths) {
    return std::any_of(paths.begin(), paths.end(), [](const auto& p) { return ImageSpecItems::isPDF(p); });
}

// The picture and PDF files among `paths`, in their order.
std::vector<std::string> imageOrPDFFiles(const std::vector<std::string>& paths) {
    std::vector<std::string> accepted;
    std::copy_if(paths.begin(), paths.end(), std::back_inserter(accepted),
                 [](const std::string& path) { return ImageSpecItems::isImageOrPDF(path); });
    return accepted;
}

// A clipboard read in flight. It completes after the zone may have gone or been disabled, so it
// checks both before it reports.
struct PasteRead {
    ImageDropView* view;
    Lifetime::Weak alive;
    bool hasPicture;
    // alive is tested first, because view dangles once the zone is gone.
    bool mayReport() const { return alive && view->isEnabled(); }
};

// Reads the clipboard's picture and hands it on as a pasted image. Owns `read`.
void readPastedPicture(GdkClipboard* clipboard, PasteRead* read) {
    gdk_clipboard_read_texture_async(
        clipboard, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes ownership back from the C callback's data pointer, so each way out below frees
            // the record.
            std::unique_ptr<PasteRead> picture(static_cast<PasteRead*>(data));
            GdkTexture* texture = gdk_clipboard_read_texture_finish(GDK_CLIPBOARD(source), result, nullptr);
            if (!texture) return;
            // The finish call hands over a reference and wrap adopts it without adding one.
            // Wrapping before the test means the texture is released even when nothing is
            // reported.
            auto wrapped = Glib::wrap(texture);
            if (picture->mayReport() && picture->view->onPaste) picture->view->onPaste(wrapped, "pasted-image");
        },
        read);
}

} // namespace

ImageDropView::ImageDropView(bool folderMode) : Gtk::Box(Gtk::Orientation::VERTICAL), folderMode_(folderMode) {
    installAddFrameStyle();
    add_css_class("vt-drop-zone");
    set_name(folderMode ? "vantora.imageDropView.folder" : "vantora.imageDropView");
    set_focusable(true);
    hint_.set_text(folderMode ? "Drop a project folder here or click to browse"
                              : "Drop images or PDF files here, or click to browse");
    sub_.set_text(folderMode ? "Discover pages, components and CSS variables"
                             : "PNG, JPG, WebP, SVG, PDF — or paste from clipboard");
    set_tooltip_text(folderMode ? "Click to choose a project folder" : "Click to choose images or PDF pages");
    if (folderMode) {
        gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, "Choose project folder", -1);
    }
    for (Gtk::Label* label : {&hint_, &sub_}) {
        label->set_justify(Gtk::Justification::CENTER);
        label->set_wrap(true);
        label->set_can_target(false);
    }
    hint_.add_css_class("vt-drop-hint");
    sub_.add_css_class("vt-drop-sub");
    stack_.set_valign(Gtk::Align::CENTER);
    stack_.set_halign(Gtk::Align::CENTER);
    stack_.set_vexpand(true);
    stack_.set_can_target(false);
    stack_.append(hint_);
    stack_.append(sub_);
    append(stack_);

    auto click = Gtk::GestureClick::create();
    click->signal_pressed().connect([this](int, double, double) {
        if (!isEnabled_) return;
        grab_focus();
        if (onClick) onClick();
    });
    add_controller(click);

    Pressable::addHover(*this, [this](bool inside) { setHovered(inside && isEnabled_); });
    // Keys activate the zone only in folder mode; in picture mode the second function answers
    // false even while the zone is enabled.
    Pressable::addKeyActivation(
        *this,
        [this] {
            if (onClick) onClick();
        },
        [this] { return folderMode_ && isEnabled_; });

    dropTarget_ = Gtk::DropTarget::create(G_TYPE_INVALID, Gdk::DragAction::COPY);
    if (folderMode) dropTarget_->set_gtypes({GDK_TYPE_FILE_LIST});
    else dropTarget_->set_gtypes({GDK_TYPE_FILE_LIST, GDK_TYPE_TEXTURE});
    // An empty action refuses the drag. The false at the end runs this handler before GTK's own,
    // whose answer would otherwise count.
    dropTarget_->signal_enter().connect(
        [this](double, double) -> Gdk::DragAction {
            if (!isEnabled_) return Gdk::DragAction{};
            setHighlighted(true);
            return Gdk::DragAction::COPY;
        },
        false);
    dropTarget_->signal_leave().connect([this] { setHighlighted(false); });
    dropTarget_->signal_drop().connect(
        [this](const Glib::ValueBase& value, double, double) { return handleDrop(value); }, false);
    add_controller(dropTarget_);

    set_cursor("pointer");
    updateAppearance();
    if (!folderMode) ClipboardPeek::watch(get_clipboard()->gobj());
}

// The labels and the stack are members of the zone, not managed widgets, so they are taken out of
// their parents, innermost first, before the members are destroyed.
ImageDropView::~ImageDropView() {
    stack_.remove(hint_);
    stack_.remove(sub_);
    remove(stack_);
}

// Disabling clears both flags, so enabling again does not bring back a stale highlight. It also
// silences a paste under way, unless the zone is enabled again before the read ends.
void ImageDropView::setEnabled(bool enabled) {
    isEnabled_ = enabled;
    if (!enabled) {
        hovered_ = false;
        highlighted_ = false;
    }
    set_cursor(enabled ? "pointer" : "default");
    updateAppearance();
}

void ImageDropView::setHovered(bool hovered) {
    hovered_ = hovered && isEnabled_;
    updateAppearance();
}

void ImageDropView::setHighlighted(bool highlighted) {
    highlighted_ = highlighted && isEnabled_;
    updateAppearance();
}

// At most one class is set, and the drag wins: hovered and highlighted together give
// "highlighted", hovered alone gives "hovered", and a disabled zone gives neither.
void ImageDropView::updateAppearance() {
    const bool active = isEnabled_ && (hovered_ || highlighted_);
    if (active && highlighted_) add_css_class("highlighted");
    else remove_css_class("highlighted");
    if (active && !highlighted_) add_css_class("hovered");
    else remove_css_class("hovered");
}

bool ImageDropView::handleDrop(const Glib::ValueBase& value) {
    setHighlighted(false);
    if (!isEnabled_) return false;
    const GValue* raw = value.gobj();
    if (G_VALUE_HOLDS(raw, GDK_TYPE_FILE_LIST)) {
        auto paths = localFilePaths(raw);
        if (folderMode_) {
            // The count is tested before front(), which needs a non-empty list. Two folders, or a
            // single plain file, are refused without a callback.
            if (paths.size() != 1 || !isDirectory(paths.front())) return false;
            if (onFiles) onFiles(paths);
            return true;
        }
        auto accepted = imageOrPDFFiles(paths);
        // The callback runs even when nothing passed the filter, so it must cope with an empty
        // list: a lone text file gives an empty onFiles call and false, a picture beside it gives
        // one path and true.
        if (onFiles) onFiles(accepted);
        return !accepted.empty();
    }
    if (!folderMode_ && G_VALUE_HOLDS(raw, GDK_TYPE_TEXTURE)) {
        auto* texture = static_cast<GdkTexture*>(g_value_get_object(raw));
        if (!texture) return false;
        // The value only lends its texture. The extra reference is the one the wrapper will drop;
        // without it the value's own would be used up.
        if (onPaste) onPaste(Glib::wrap(GDK_TEXTURE(g_object_ref(texture))), "dropped-image");
        return true;
    }
    return false;
}

bool ImageDropView::handlePaste() {
    auto display = get_display();
    if (!display) return false;
    return handlePaste(display->get_clipboard());
}

// True means the paste is taken, not that anything has arrived: the data is read later and comes
// through onFiles or onPaste. The choice therefore rests on the peek alone.
bool ImageDropView::handlePaste(const Glib::RefPtr<Gdk::Clipboard>& clipboard) {
    if (folderMode_ || !isEnabled_ || !clipboard) return false;
    // The paste is taken only when it adds something: copied files that are neither pictures
    // nor PDFs, or plain text, let the key go on.
    const ClipboardOffer offer = ClipboardPeek::peek(clipboard->gobj());
    const bool hasPicture = offer.picture;
    // With known paths the filter runs now, so a copied text file alone gives false. With unknown
    // paths an offered file list is enough, and the filter runs after the read, which may then
    // report nothing.
    const bool hasFiles = offer.known ? std::any_of(offer.files.begin(), offer.files.end(),
                                                    [](const std::string& path) { return ImageSpecItems::isImageOrPDF(path); })
                                      : offer.fileList;
    if (!hasFiles && !hasPicture) return false;

    // A raw pointer, since ownership travels through C callbacks. It goes to exactly one read,
    // whose callback frees it or passes it to the next.
    auto* read = new PasteRead{this, lifetime_.weak(), hasPicture};
    if (!hasFiles) {
        readPastedPicture(clipboard->gobj(), read);
        return true;
    }
    gdk_clipboard_read_value_async(
        clipboard->gobj(), GDK_TYPE_FILE_LIST, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<PasteRead> request(static_cast<PasteRead*>(data));
            const GValue* value = gdk_clipboard_read_value_finish(GDK_CLIPBOARD(source), result, nullptr);
            if (!request->mayReport()) return;
            auto paths = localFilePaths(value);
            ImageDropView* view = request->view;
            // What the header promises: a PDF among the files, then picture data, then picture files.
            if (containsPDF(paths)) {
                // The whole list goes on unfiltered here. A PDF beside a picture file gives
                // onFiles even with picture data at hand; a picture file alone gives onPaste with
                // picture data and onFiles without.
                if (view->onFiles) view->onFiles(paths);
                return;
            }
            if (request->hasPicture) {
                // release() hands the record to the second read; if the unique_ptr kept it, it
                // would be freed at the return while that read still needs it.
                readPastedPicture(GDK_CLIPBOARD(source), request.release());
                return;
            }
            auto accepted = imageOrPDFFiles(paths);
            if (!accepted.empty() && view->onFiles) view->onFiles(accepted);
        },
        read);
    return true;
}

// ---------------------------------------------------------------------------------------------

PreviewTile::PreviewTile(const Glib::RefPtr<Gdk::Texture>& image, std::function<void()> onRemove)
    : picture_(Gtk::make_managed<Gtk::Image>()),
      remove_(Gtk::make_managed<Gtk::Button>("×")),
      onRemove_(std::move(onRemove)) {
    add_css_class("vt-preview-tile");
    set_overflow(Gtk::Overflow::HIDDEN);
    set_size_request(48, 48);
    set_valign(Gtk::Align::CENTER);
    // Scaled to fit 48 × 48, keeping its proportions.
    picture_->set(image);
    picture_->set_pixel_size(48);
    set_child(*picture_);
    remove_->add_css_class("vt-preview-remove");
    remove_->set_halign(Gtk::Align::END);
    remove_->set_valign(Gtk::Align::START);
    remove_->set_size_request(18, 18);
    remove_->set_tooltip_text("Remove");
    // The callback is copied and the copy goes to the clock, so the call no longer needs this
    // tile. An empty callback schedules nothing.
    remove_->signal_clicked().connect([this] {
        // The removal rebuilds the tiles, this one too: it runs in the next turn, not inside
        // this button's own signal.
        if (auto callback = onRemove_) Clock::current().schedule(Clock::Duration(0), std::move(callback));
    });
    add_overlay(*remove_);
}

} // namespace vantora
