/*
 * Shows one comment in a draggable card over a dimmed backdrop and passes the user's decisions to
 * a delegate. present() copies a payload into working values, which typing and the swatches then
 * change while the payload keeps the original text and colour for comparison. Colour and resolved
 * state are reported at once; text and edits go out with a save or a copy. Save, cancel and delete
 * call the delegate first and then dismiss. The widgets are built once, and the card's place is
 * the centre plus an offset that is clamped both while dragging and at layout.
 */
#include "comments/PinEditorModal.hpp"

#include "comments/CommentIcons.hpp"
#include "comments/CommentStyles.hpp"
#include "comments/PinColor.hpp"
#include "platform/ui/Accessibility.hpp"

#include <gtk/gtk.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/snapshot.h>

#include <algorithm>
#include <cmath>

namespace vantora {

// A stored comment passes at once. Otherwise the text must hold something besides blanks: a
// non-breaking space followed by a newline is refused, " a" is accepted.
bool PinEditorRules::saveEnabled(const std::string& workingComment, bool hasPayload, bool isNew) {
    if (hasPayload && !isNew) return true;
    const char* spaces = " \t\n\r\v\f";
    // Unicode white space beyond ASCII counts as text here only when it is not a space: the
    // common non-breaking and ideographic spaces are trimmed too.
    std::string text = workingComment;
    for (const char* blank : {"\u00A0", "\u2028", "\u2029", "\u3000", "\u200B"}) {
        // These blanks take two or three bytes in UTF-8, so the whole sequence is replaced, not
        // one char. The search ends because the plain space put in never matches a blank again.
        for (std::size_t at = text.find(blank); at != std::string::npos; at = text.find(blank)) text.replace(at, std::char_traits<char>::length(blank), " ");
    }
    return text.find_first_not_of(spaces) != std::string::npos;
}

namespace {

// A template so that the same setup serves the plain buttons and more_, which carries a popover.
template <class ButtonType>
void iconButton(ButtonType& button, std::string_view symbol, const std::string& label) {
    button.set_icon_name(CommentIcons::iconName(symbol));
    button.set_has_frame(false);
    button.set_size_request(28, 28);
    button.add_css_class("vt-comment-icon");
    button.set_tooltip_text(label);
    Accessibility::setLabel(button, std::string(label));
    // A click leaves the keyboard focus where it was, so the user can go on typing in the note.
    button.set_focus_on_click(false);
}

} // namespace

ColorSwatchButton::ColorSwatchButton(std::string key, std::string name) : key_(std::move(key)) {
    set_name("commentColor." + key_);
    add_css_class("vt-swatch");
    set_has_frame(false);
    set_tooltip_text(name);
    Accessibility::setLabel(*this, std::string("Comment color: " + name));
    set_focus_on_click(false);
    disc_.set_content_width(22);
    disc_.set_content_height(22);
    const VTColor color = PinColor::resolve(key_);
    // The colour is captured by value and stays fixed, while selected_ is read at each draw, so a
    // redraw is enough to show a new selection.
    disc_.set_draw_func([this, color](const Cairo::RefPtr<Cairo::Context>& cr, int w, int h) {
        const double cx = w / 2.0, cy = h / 2.0;
        // At 22 by 22 the disc has radius 7. The selection ring below has radius 10 and width 1.5,
        // so it reaches 10.75 and stays inside the 11 available, with a gap around the disc.
        const double r = std::min(w, h) / 2.0 - 4;
        cr->arc(cx, cy, r, 0, 2 * M_PI);
        cr->set_source_rgba(color.red, color.green, color.blue, color.alpha);
        cr->fill();
        // Half the line's width inside the disc's edge, so the faint outline does not widen it.
        cr->arc(cx, cy, r - 0.25, 0, 2 * M_PI);
        cr->set_source_rgba(0, 0, 0, 0.15);
        cr->set_line_width(0.5);
        cr->stroke();
        if (selected_) {
            cr->arc(cx, cy, std::min(w, h) / 2.0 - 1, 0, 2 * M_PI);
            cr->set_source_rgba(1, 1, 1, 0.85);
            cr->set_line_width(1.5);
            cr->stroke();
        }
    });
    set_child(disc_);
}

// Keeps the drawn ring and the state told to assistive tools in step.
void ColorSwatchButton::setSelected(bool selected) {
    selected_ = selected;
    if (selected) CommentStyles::setAccessibleSelected(*this, true);
    else CommentStyles::setAccessibleSelected(*this, false);
    disc_.queue_draw();
}

PinEditorModal::PinEditorModal() {
    CommentStyles::install();
    set_name("vantora.pinEditorModal");
    set_visible(false);
    set_opacity(0);
    set_focusable(false);

    card_.add_css_class("vt-pin-card");
    card_.set_overflow(Gtk::Overflow::HIDDEN);
    // The card is a direct child and not held by a layout manager, so this class has to measure,
    // allocate, draw and finally unparent it.
    card_.set_parent(*this);

    // Header: the drag handle with the title and the three buttons.
    header_.set_size_request(-1, 44);
    header_.set_name("commentDragHandle");
    title_.add_css_class("vt-pin-title");
    title_.set_xalign(0);
    title_.set_hexpand(true);
    title_.set_ellipsize(Pango::EllipsizeMode::END);
    title_.set_margin_start(16);
    title_.set_margin_end(8);
    header_.append(title_);
    iconButton(resolve_, "checkmark.circle", "Mark comment as resolved");
    resolve_.set_name("commentStatus");
    iconButton(more_, "ellipsis", "More");
    more_.set_name("commentMore");
    iconButton(close_, "xmark", "Close");
    close_.set_name("commentClose");
    headerButtons_.append(resolve_);
    headerButtons_.append(more_);
    headerButtons_.append(close_);
    headerButtons_.set_valign(Gtk::Align::CENTER);
    headerButtons_.set_margin_end(10);
    header_.append(headerButtons_);
    CommentStyles::setCursor(header_, "grab");
    card_.append(header_);
    card_.append(headerSeparator_);

    thumb_.set_name("commentThumbnail");
    thumb_.picture().set_content_fit(Gtk::ContentFit::CONTAIN);
    thumb_.set_visible(false);
    thumbSeparator_.set_visible(false);
    pictureNote_.set_name("commentPictureUnavailable");
    pictureNote_.set_text(PinEditorRules::pictureUnavailableText);
    pictureNote_.add_css_class("vt-pin-picture-note");
    pictureNote_.set_xalign(0);
    pictureNote_.set_wrap(true);
    pictureNote_.set_margin_start(16);
    pictureNote_.set_margin_end(16);
    pictureNote_.set_margin_top(8);
    pictureNote_.set_margin_bottom(8);
    pictureNote_.set_visible(false);
    card_.append(thumb_);
    card_.append(pictureNote_);
    card_.append(thumbSeparator_);

    note_.set_name("commentText");
    Accessibility::setLabel(note_, std::string("Comment"));
    note_.set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
    note_.set_left_margin(11);
    note_.set_right_margin(11);
    note_.set_top_margin(12);
    note_.set_bottom_margin(12);
    // Tab moves the focus on to the next control instead of writing a tab into the comment.
    note_.set_accepts_tab(false);
    noteScroll_.set_child(note_);
    // No sideways scrolling, so the text wraps to the card's width; vertical scrolling starts once
    // the text outgrows the height set in refreshSaveState().
    noteScroll_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    noteScroll_.set_overlay_scrolling(true);
    noteScroll_.set_has_frame(false);
    noteScroll_.set_size_request(-1, 96);
    placeholder_.set_text("Add a comment");
    placeholder_.set_opacity(0.45);
    // Clicks on the placeholder go through to the note beneath. Its margins repeat the note's left
    // and top margins so that it sits where the first typed letter will.
    placeholder_.set_can_target(false);
    placeholder_.set_halign(Gtk::Align::START);
    placeholder_.set_valign(Gtk::Align::START);
    placeholder_.set_margin_start(11);
    placeholder_.set_margin_top(12);
    noteOverlay_.set_child(noteScroll_);
    noteOverlay_.add_overlay(placeholder_);
    card_.append(noteOverlay_);
    note_.get_buffer()->signal_changed().connect([this] { noteChanged(); });

    card_.append(footerSeparator_);
    footer_.set_size_request(-1, 56);
    swatchRow_.set_valign(Gtk::Align::CENTER);
    swatchRow_.set_margin_start(14);
    swatchRow_.set_margin_end(16);
    swatchRow_.set_hexpand(true);
    // swatches_ is filled in the order of PinColor::swatches and owns the buttons; it needs a
    // place for each entry there.
    for (std::size_t i = 0; i < PinColor::swatches.size(); ++i) {
        const auto& swatch = PinColor::swatches[i];
        swatches_[i] = std::make_unique<ColorSwatchButton>(std::string(swatch.key), std::string(swatch.name));
        const std::string key(swatch.key);
        swatches_[i]->signal_clicked().connect([this, key] { colorSelected(key); });
        swatchRow_.append(*swatches_[i]);
    }
    footer_.append(swatchRow_);
    save_.set_label("Save");
    save_.set_name("commentSave");
    save_.add_css_class("vt-accent-button");
    save_.set_tooltip_text("Save comment (Ctrl+Return)");
    Accessibility::setLabel(save_, std::string("Save comment"));
    save_.set_valign(Gtk::Align::CENTER);
    save_.set_margin_end(12);
    save_.signal_clicked().connect([this] { saveClicked(); });
    footer_.append(save_);
    card_.append(footer_);

    // More menu: Copy, a separator, Delete.
    menuCopy_.set_label("Copy");
    menuCopy_.set_name("commentMenuCopy");
    menuCopy_.set_has_frame(false);
    menuCopy_.add_css_class("vt-comment-menu-item");
    menuDelete_.set_label("Delete");
    menuDelete_.set_name("commentMenuDelete");
    menuDelete_.set_has_frame(false);
    menuDelete_.add_css_class("vt-comment-menu-item");
    menuBox_.append(menuCopy_);
    menuBox_.append(menuSeparator_);
    menuBox_.append(menuDelete_);
    menu_.set_child(menuBox_);
    menu_.set_has_arrow(false);
    menu_.set_position(Gtk::PositionType::BOTTOM);
    more_.set_popover(menu_);
    menuCopy_.signal_clicked().connect([this] {
        menu_.popdown();
        menuCopyClicked();
    });
    menuDelete_.signal_clicked().connect([this] {
        menu_.popdown();
        menuDeleteClicked();
    });
    resolve_.signal_clicked().connect([this] { resolveClicked(); });
    close_.signal_clicked().connect([this] { doCancel(); });

    // The header drags the card.
    auto drag = Gtk::GestureDrag::create();
    // The gesture reports the total distance since the press, while moveCard() expects a step.
    // dragLast_ holds the last total: reports of 10 and then 15 move the card by 10 and then by 5.
    drag->signal_drag_begin().connect([this](double, double) {
        dragging_ = true;
        dragLast_ = {0, 0};
        CommentStyles::setCursor(header_, "grabbing");
    });
    drag->signal_drag_update().connect([this](double dx, double dy) {
        moveCard(dx - dragLast_.x, dy - dragLast_.y);
        dragLast_ = {dx, dy};
    });
    drag->signal_drag_end().connect([this](double dx, double dy) {
        moveCard(dx - dragLast_.x, dy - dragLast_.y);
        dragging_ = false;
        CommentStyles::setCursor(header_, "grab");
    });
    header_.add_controller(drag);

    // A press on the backdrop (outside the card) cancels; one on the card's empty parts does nothing.
    auto backdrop = Gtk::GestureClick::create();
    backdrop->signal_pressed().connect([this](int, double x, double y) {
        double cx = 0, cy = 0;
        // The press arrives in the editor's coordinates and is turned into the card's, so the test
        // holds wherever the card has been dragged.
        translate_coordinates(card_, x, y, cx, cy);
        if (cx >= 0 && cy >= 0 && cx <= card_.get_width() && cy <= card_.get_height()) return;
        doCancel();
    });
    add_controller(backdrop);

    auto keys = Gtk::EventControllerKey::create();
    // In the capture phase the editor sees keys before the note does, so Ctrl+Return saves instead
    // of adding a line break.
    keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    keys->signal_key_pressed().connect(
        [this](guint keyval, guint, Gdk::ModifierType state) {
            if (keyval == GDK_KEY_Escape) {
                doCancel();
                return true;
            }
            // Only the Control bit is tested, so other modifiers held with it do not prevent the
            // shortcut.
            const bool control = (state & Gdk::ModifierType::CONTROL_MASK) == Gdk::ModifierType::CONTROL_MASK;
            if (control && (keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter)) {
                // The key counts as handled even when saveClicked() refuses because Save is
                // disabled.
                saveClicked();
                return true;
            }
            return false;
        },
        false);
    add_controller(keys);
    // Sets the look for the time before a payload arrives. The swatches must exist by now, since
    // updateColorSelection() dereferences each of them.
    updateResolveButton();
    updateColorSelection();
    refreshSaveState();
}

PinEditorModal::~PinEditorModal() {
    if (!gobj()) return;
    // The card was attached with set_parent, so it has to be detached here before the editor's own
    // widget goes.
    if (card_.gobj() && card_.get_parent()) card_.unparent();
}

// Fills the editor for one comment and shows it; a second call replaces the former payload and its
// working values without saving them.
void PinEditorModal::present(const PinEditPayload& payload) {
    // Must come first: the update calls below read payload_, and updateScreenshot() ignores an id
    // that differs from the one stored there.
    payload_ = payload;
    workingComment_ = payload.comment;
    workingColor_ = payload.color;
    workingEdits_ = payload.edits;
    title_.set_text("Comment #" + std::to_string(payload.num));
    updateResolveButton();
    // A drag made for the previous comment is forgotten, and the card starts centred.
    offsetX_ = offsetY_ = 0;
    updateColorSelection();
    updateScreenshot(payload.screenshot, payload.id);
    // Loading the text raises the buffer's change signal. The flag stops noteChanged() from
    // writing back into workingComment_, the very string being loaded.
    settingText_ = true;
    note_.get_buffer()->set_text(workingComment_);
    settingText_ = false;
    placeholder_.set_visible(workingComment_.empty());
    refreshSaveState();
    set_visible(true);
    set_opacity(1);
    set_can_target(true);
    queue_allocate();
    // Focus the note on the next turn, once the editor is in its window.
    Clock::current().schedule(Clock::Duration(0), [this, alive = lifetime_.weak()] {
        // The editor may have been destroyed or dismissed before this turn comes. The lifetime is
        // tested first because isShown() already needs a living object.
        if (!alive || !isShown()) return;
        note_.grab_focus();
    });
}

// The argument is ignored, so true and false act alike. payload_ and the working values stay in
// place after the editor is hidden.
void PinEditorModal::dismiss(bool) {
    // Hidden and taken out at once: nothing under the editor waits for a fade.
    set_opacity(0);
    set_visible(false);
    menu_.popdown();
    if (get_parent()) {
        // An overlay has its own call for taking out a child it was given; under another kind of
        // parent, plain unparenting does.
        if (auto* overlay = dynamic_cast<Gtk::Overlay*>(get_parent())) overlay->remove_overlay(*this);
        else unparent();
    }
}

// Also takes an image that arrives after present(). The id check drops one meant for a comment
// that is no longer the current one; an empty image clears the thumbnail and hides it.
void PinEditorModal::updateScreenshot(const Glib::RefPtr<Gdk::Texture>& image, const std::string& id) {
    if (!payload_ || payload_->id != id) return;
    thumb_.picture().set_paintable(image);
    thumb_.set_visible(static_cast<bool>(image));
    // A picture that came after all replaces the word that none could be made.
    const bool unavailable = !image && payload_->pictureUnavailable;
    pictureNote_.set_visible(unavailable);
    // The separator belongs to whatever stands above it, picture or message, and goes when neither
    // is shown.
    thumbSeparator_.set_visible(static_cast<bool>(image) || unavailable);
    queue_allocate();
}

// The flag is kept in the payload, so a later updateScreenshot() without an image still shows the
// message. A thumbnail already on show wins over it.
void PinEditorModal::showPictureUnavailable(const std::string& id) {
    if (!payload_ || payload_->id != id) return;
    payload_->pictureUnavailable = true;
    if (thumb_.get_visible()) return;
    pictureNote_.set_visible(true);
    thumbSeparator_.set_visible(true);
    queue_allocate();
}

// Leaves settingText_ off, unlike present(), so the new text counts as the user's own and reaches
// workingComment_ through noteChanged().
void PinEditorModal::setNoteText(const std::string& text) { note_.get_buffer()->set_text(text); }

void PinEditorModal::noteChanged() {
    const std::string text = note_.get_buffer()->get_text(true);
    // Done ahead of the flag check, so the placeholder also follows text that present() loads.
    placeholder_.set_visible(text.empty());
    if (settingText_) return;
    workingComment_ = text;
    refreshSaveState();
}

// Run after each change of the text or payload, as both the Save button and the note's height
// depend on them.
void PinEditorModal::refreshSaveState() {
    save_.set_sensitive(PinEditorRules::saveEnabled(workingComment_, payload_.has_value(), payload_ && payload_->isNew));
    // The note's height: the text laid out 408 wide in the 13-point font.
    auto layout = create_pango_layout(workingComment_);
    Pango::FontDescription font("Sans");
    // Pango sizes are in units of 1/PANGO_SCALE, and an absolute size does not vary with the font
    // resolution.
    font.set_absolute_size(13 * PANGO_SCALE);
    layout->set_font_description(font);
    layout->set_width(408 * PANGO_SCALE);
    layout->set_wrap(Pango::WrapMode::WORD_CHAR);
    int w = 0, h = 0;
    layout->get_pixel_size(w, h);
    // An empty layout still measures one line high, so its height is dropped.
    if (workingComment_.empty()) h = 0;
    // A text 60 high gives 88, raised to the least height 96; 100 gives 128; 300 gives 328, cut to
    // 260, and the note scrolls from there on.
    noteHeight_ = PinEditorRules::noteHeight(h);
    noteScroll_.set_size_request(-1, static_cast<int>(noteHeight_));
    noteScroll_.set_max_content_height(static_cast<int>(noteHeight_));
}

// The icon, tooltip, accessible label and colour class change together. Without a payload the
// button shows the unresolved state.
void PinEditorModal::updateResolveButton() {
    const bool resolved = payload_ && payload_->resolved;
    resolve_.set_icon_name(CommentIcons::iconName(resolved ? "checkmark.circle.fill" : "checkmark.circle"));
    const std::string label = resolved ? "Reopen comment" : "Mark comment as resolved";
    resolve_.set_tooltip_text(label);
    Accessibility::setLabel(resolve_, std::string(label));
    if (resolved) resolve_.add_css_class("vt-resolved");
    else resolve_.remove_css_class("vt-resolved");
}

void PinEditorModal::updateColorSelection() {
    // Compares keys exactly, so a colour that is not among the swatches leaves none of them
    // selected.
    for (auto& swatch : swatches_) swatch->setSelected(swatch->key() == workingColor_);
}

// The delegate hears of the colour at once, yet payload_->color keeps its old value, so
// commitEditing() still sees a difference and a save carries the new key too.
void PinEditorModal::colorSelected(const std::string& key) {
    if (!payload_) return;
    workingColor_ = key;
    updateColorSelection();
    if (delegate_) delegate_->pinEditorDidChangeColor(payload_->id, key);
}

void PinEditorModal::resolveClicked() {
    if (!payload_) return;
    payload_->resolved = !payload_->resolved;
    // Copies, so the arguments stay valid even if the delegate replaces the payload during the
    // call.
    const std::string id = payload_->id;
    const bool resolved = payload_->resolved;
    updateResolveButton();
    if (delegate_) delegate_->pinEditorDidSetResolved(id, resolved);
}

void PinEditorModal::saveClicked() {
    // Ctrl+Return arrives here without going through the button, so its disabled state has to be
    // checked again.
    if (!payload_ || !save_.get_sensitive()) return;
    const std::string id = payload_->id;
    if (delegate_) delegate_->pinEditorDidSave(id, workingComment_, workingColor_, workingEdits_);
    dismiss(true);
}

// Saves and closes only if there is something to keep. A new pin counts as changed even if its
// values are untouched, but one with blank text fails the Save check; in that case, as with an
// unchanged comment, the editor stays open and the delegate is not called.
void PinEditorModal::commitEditing() {
    if (!isShown() || !payload_ || !save_.get_sensitive()) return;
    const bool changed = payload_->isNew || workingComment_ != payload_->comment || workingColor_ != payload_->color ||
                         workingEdits_ != payload_->edits;
    if (!changed) return;
    const std::string id = payload_->id;
    if (delegate_) delegate_->pinEditorDidSave(id, workingComment_, workingColor_, workingEdits_);
    dismiss(false);
}

void PinEditorModal::doCancel() {
    // The delegate gets the id and whether the pin is new, but none of the working values, so
    // typed text is dropped.
    if (payload_ && delegate_) delegate_->pinEditorDidCancel(payload_->id, payload_->isNew);
    dismiss(true);
}

void PinEditorModal::menuCopyClicked() {
    if (!payload_) return;
    // Sends the text as it stands in the note, saved or not, and leaves the editor open.
    if (delegate_) delegate_->pinEditorDidRequestCopy(payload_->id, workingComment_, workingEdits_);
}

void PinEditorModal::menuDeleteClicked() {
    if (!payload_) return;
    if (delegate_) delegate_->pinEditorDidRequestDelete(payload_->id);
    dismiss(true);
}

void PinEditorModal::moveCard(double dx, double dy) {
    // In an editor 1000 wide, a card of 440 may move 264 to either side, so an offset of 250 with
    // a step of 30 ends at 264.
    offsetX_ = PinEditorRules::clampOffset(offsetX_ + dx, get_width(), card_.get_width());
    offsetY_ = PinEditorRules::clampOffset(offsetY_ + dy, get_height(), card_.get_height());
    queue_allocate();
}

void PinEditorModal::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                   int& naturalBaseline) const {
    int min = 0, nat = 0, b1 = 0, b2 = 0;
    card_.measure(orientation, -1, min, nat, b1, b2);
    // A minimum of 0 lets the window be smaller than the card; only the natural size follows the
    // card.
    minimum = 0;
    natural = nat;
    minimumBaseline = naturalBaseline = -1;
}

void PinEditorModal::size_allocate_vfunc(int width, int height, int) {
    int min = 0, nat = 0, b1 = 0, b2 = 0;
    const int cardWidth = 440;
    card_.measure(Gtk::Orientation::VERTICAL, cardWidth, min, nat, b1, b2);
    // The card takes its natural height up to 92 percent of the editor, but never less than its
    // minimum. In an editor 800 high, a natural height of 900 becomes 736, while a minimum of 760
    // would still give 760.
    const int cardHeight = std::max(min, std::min(nat, static_cast<int>(height * 0.92)));
    // Clamped again because the window or card may have changed size since the last drag. In an
    // editor narrower than 472 the limit is 0 and the card is centred.
    offsetX_ = PinEditorRules::clampOffset(offsetX_, width, cardWidth);
    offsetY_ = PinEditorRules::clampOffset(offsetY_, height, cardHeight);
    Gtk::Allocation allocation(static_cast<int>(std::round((width - cardWidth) / 2.0 + offsetX_)),
                               static_cast<int>(std::round((height - cardHeight) / 2.0 + offsetY_)), cardWidth, cardHeight);
    card_.size_allocate(allocation, -1);
}

// Takes the place of the default drawing, so the card has to be drawn here explicitly, and after
// the dimming colour or it would be darkened too.
void PinEditorModal::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    const GdkRGBA dim{0, 0, 0, 0.28f};
    graphene_rect_t all;
    graphene_rect_init(&all, 0, 0, static_cast<float>(get_width()), static_cast<float>(get_height()));
    gtk_snapshot_append_color(snapshot->gobj(), &dim, &all);
    snapshot_child(card_, snapshot);
}

} // namespace vantora
