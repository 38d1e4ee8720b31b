/*
 * Shows comments in a GTK list with a header, a filter for resolved ones and a footer of export
 * actions. setAnnotations() stores all rows in rows_; renderList() filters them into visible_ and
 * applies the difference to the list model and to listed_, its plain copy. The row factory then
 * binds reusable cells to the rows it needs and records them in cells_. Clicks and menu items end
 * in delegate calls, so the panel changes no comment itself and waits for a new setAnnotations().
 * Rows are compared by pointer, so a changed comment must arrive as a new AnnotationInfo.
 */
#include "comments/AnnotationPanel.hpp"

#include "comments/CommentIcons.hpp"
#include "comments/CommentStyles.hpp"
#include "comments/PinColor.hpp"
#include "platform/ui/Accessibility.hpp"
#include "platform/ui/Tooltips.hpp"

#include <gdkmm/texture.h>
#include <glibmm/bytes.h>
#include <glibmm/markup.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/image.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/listitem.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace vantora {

namespace {

// A template, so that plain buttons and menu buttons can share it. These buttons show no text, so
// the label goes to the tooltip and to screen readers.
template <class ButtonType>
void iconButton(ButtonType& button, std::string_view symbol, const std::string& label) {
    button.set_icon_name(CommentIcons::iconName(symbol));
    button.set_has_frame(false);
    button.set_size_request(26, 26);
    button.add_css_class("vt-comment-icon");
    Tooltips::setText(button, label);
    Accessibility::setLabel(button, std::string(label));
    button.set_valign(Gtk::Align::CENTER);
    button.set_focus_on_click(false);
}

// The box owns the returned button, so the pointer is good only until the menu is next emptied. An
// empty symbol leaves out the image.
Gtk::Button* menuItem(Gtk::Box& box, const std::string& title, std::string_view symbol, std::function<void()> action) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    if (!symbol.empty()) {
        auto* image = Gtk::make_managed<Gtk::Image>();
        image->set_from_icon_name(CommentIcons::iconName(symbol));
        content->append(*image);
    }
    auto* label = Gtk::make_managed<Gtk::Label>(title);
    label->set_xalign(0);
    content->append(*label);
    button->set_child(*content);
    button->set_has_frame(false);
    button->add_css_class("vt-comment-menu-item");
    button->set_name(title);
    button->signal_clicked().connect(std::move(action));
    box.append(*button);
    return button;
}

std::string hex(const VTColor& color) {
    // Room for "#", six digits and the closing zero. The clamp keeps each part within 0 to 255 and
    // so within two digits: 0.5 gives 127.5, rounded to 128, printed as 80.
    char buffer[8];
    auto byte = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X", byte(color.red), byte(color.green), byte(color.blue));
    return buffer;
}

Glib::RefPtr<Gdk::Texture> textureOf(const std::string& bytes) {
    try {
        return Gdk::Texture::create_from_bytes(Glib::Bytes::create(bytes.data(), bytes.size()));
    } catch (const Glib::Error&) {
        // Bytes that are no readable image give a null texture, which configure() shows as a row
        // without a thumbnail.
        return {};
    }
}

} // namespace

// --- Row --------------------------------------------------------------------------------------

AnnotationCellView::AnnotationCellView() : Gtk::Box(Gtk::Orientation::HORIZONTAL, 4) {
    set_name("AnnotationCell");
    circle_.set_has_frame(false);
    circle_.set_size_request(22, 22);
    circle_.set_valign(Gtk::Align::START);
    circle_.set_margin_start(6);
    circle_.set_margin_top(7);
    circle_.add_css_class("vt-comment-icon");
    circle_.set_focus_on_click(false);
    // Connected once, although the cell shows many rows over its life. It therefore reads info_ at
    // the time of the click instead of capturing an id.
    circle_.signal_clicked().connect([this] {
        if (onToggle_ && info_) onToggle_(info_->id);
    });
    append(circle_);
    meta_.set_xalign(0);
    meta_.set_ellipsize(Pango::EllipsizeMode::END);
    meta_.set_single_line_mode(true);
    meta_.add_css_class("vt-comment-meta");
    comment_.set_xalign(0);
    comment_.set_wrap(true);
    comment_.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    comment_.set_lines(3);
    comment_.set_ellipsize(Pango::EllipsizeMode::END);
    comment_.add_css_class("vt-comment-text");
    // Together with the horizontal expansion, a width of one character stops the label from asking
    // for the width of its text. It takes the column's width and wraps there.
    comment_.set_width_chars(1);
    comment_.set_max_width_chars(1);
    comment_.set_hexpand(true);
    // Scales large screenshots down to fit but does not enlarge small ones.
    thumb_.picture().set_content_fit(Gtk::ContentFit::SCALE_DOWN);
    thumb_.picture().set_halign(Gtk::Align::START);
    thumb_.set_margin_top(3);
    thumb_.set_overflow(Gtk::Overflow::HIDDEN);
    thumb_.set_visible(false);
    column_.set_margin_top(10);
    column_.set_margin_bottom(10);
    column_.set_margin_end(8);
    column_.set_hexpand(true);
    column_.append(meta_);
    column_.append(comment_);
    column_.append(thumb_);
    append(column_);
}

std::string AnnotationCellView::commentText(const AnnotationInfo& info) {
    std::string text = info.comment.empty() ? std::string("No comment") : info.comment;
    if (!info.editKeys.empty()) {
        text += "\nEdits: ";
        // Lists at most six keys and gives no sign of further ones, which keeps the text short.
        for (std::size_t i = 0; i < info.editKeys.size() && i < 6; ++i) text += (i ? ", " : "") + info.editKeys[i];
    }
    return text;
}

std::string AnnotationCellView::metaText(const AnnotationInfo& info) {
    // configure() builds the same line again with markup around the number, so a change to the
    // order or separators here belongs there too. Number 3 on frame Home gives "#3  Home".
    std::string text = "#" + std::to_string(info.num) + "  " + info.frameLabel;
    if (info.viewport) text += " \u00B7 " + *info.viewport;
    if (info.resolutionNote) text += " \u00B7 " + *info.resolutionNote;
    return text;
}

// Called again each time the cell is reused, so every visible property must be set for both
// outcomes. Whatever is set for one case only would carry over from the row shown before.
void AnnotationCellView::configure(const std::shared_ptr<const AnnotationInfo>& info, bool showScreenshot,
                                   std::function<void(const std::string&)> onToggle) {
    // This pointer is the cell's identity: the click handlers, cell() and the bind step compare it
    // to find out which row the cell shows.
    info_ = info;
    onToggle_ = std::move(onToggle);
    const AnnotationInfo& row = *info;
    const VTColor color = PinColor::resolve(row.color);
    set_opacity(row.resolved ? 0.6 : 1.0);
    circle_.set_icon_name(CommentIcons::iconName(row.resolved ? "checkmark.circle.fill" : "circle"));
    std::string tip = row.resolved ? "Reopen comment" : "Resolve comment";
    if (row.resolutionNote) tip += " \u00B7 " + *row.resolutionNote;
    Tooltips::setText(circle_, tip);
    Accessibility::setLabel(circle_, std::string(tip));
    circle_.set_name("commentStatus." + row.id);
    const std::string tint = row.resolved ? hex(PinColor::tertiaryLabel) : hex(color);
    // The circle's tint follows the comment's colour (exact keys only: "Orange" is no key).
    std::string tintClass = "vt-tint-other";
    if (row.resolved) {
        tintClass = "vt-tint-resolved";
    } else {
        for (const auto& swatch : PinColor::swatches) {
            // A colour that matches no swatch key keeps "vt-tint-other".
            if (row.color == swatch.key) tintClass = "vt-tint-" + std::string(swatch.key);
        }
    }
    if (tintClass != tintClass_) {
        // The old class has to go first, or a reused cell would carry two tints at once.
        if (!tintClass_.empty()) circle_.remove_css_class(tintClass_);
        circle_.add_css_class(tintClass);
        tintClass_ = tintClass;
    }

    std::string rest = "  " + row.frameLabel;
    if (row.viewport) rest += " \u00B7 " + *row.viewport;
    if (row.resolutionNote) rest += " \u00B7 " + *row.resolutionNote;
    // Only the number is meant as markup. The rest is escaped because a frame label may contain
    // characters such as "&" or "<", which would break the parsing.
    meta_.set_markup("<span weight=\"600\" foreground=\"" + tint + "\">#" + std::to_string(row.num) + "</span>" +
                     Glib::Markup::escape_text(rest).raw());
    const std::string text = commentText(row);
    // Markup is needed only for the strike-through, so that branch escapes the text. set_text()
    // takes it literally and also turns markup off, which clears the strike-through left by a
    // resolved row.
    if (row.resolved) comment_.set_markup("<s>" + Glib::Markup::escape_text(text).raw() + "</s>");
    else comment_.set_text(text);
    if (row.comment.empty() || row.resolved) comment_.add_css_class("vt-dim");
    else comment_.remove_css_class("vt-dim");
    Accessibility::setLabel(*this, std::string(std::string(row.resolved ? "Resolved comment" : "Comment") + " " +
                                  std::to_string(row.num) + ": " + row.comment));
    Glib::RefPtr<Gdk::Texture> picture;
    if (showScreenshot && row.screenshot) picture = textureOf(*row.screenshot);
    // Set even when null, so that a reused cell lets go of the previous row's screenshot.
    thumb_.picture().set_paintable(picture);
    thumb_.set_visible(static_cast<bool>(picture));
}

// --- Panel ------------------------------------------------------------------------------------

Glib::RefPtr<AnnotationRowItem> AnnotationRowItem::create(std::shared_ptr<const AnnotationInfo> info) {
    // make_refptr_for_instance takes over the reference that new created, so no extra reference is
    // added.
    return Glib::make_refptr_for_instance<AnnotationRowItem>(new AnnotationRowItem(std::move(info)));
}

AnnotationPanel::AnnotationPanel(Defaults& preferences)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0), preferences_(preferences) {
    CommentStyles::install();
    set_name("annotationPanel");
    add_css_class("vt-bg2");
    add_css_class("vt-comments-panel");
    // A preference that was never stored counts as false, so resolved comments are shown at first.
    hidesResolved_ = preferences_.boolValue(hideResolvedKey).value_or(false);

    // Header.
    header_.set_size_request(-1, 44);
    title_.set_text("Comments");
    title_.add_css_class("vt-comment-title");
    title_.set_margin_start(16);
    title_.set_valign(Gtk::Align::CENTER);
    header_.append(title_);
    count_.add_css_class("vt-comment-count");
    count_.set_name("comments.count");
    count_.set_margin_start(6);
    count_.set_margin_end(8);
    count_.set_hexpand(true);
    count_.set_xalign(0);
    count_.set_valign(Gtk::Align::CENTER);
    header_.append(count_);
    iconButton(resolvedButton_, "line.3.horizontal.decrease.circle", "Hide Resolved Comments");
    resolvedButton_.set_name("comments.hideResolved");
    resolvedButton_.signal_clicked().connect([this] { onResolvedVisibilityClicked(); });
    resolvedButton_.set_margin_end(2);
    header_.append(resolvedButton_);
    iconButton(more_, "ellipsis.circle", "More");
    more_.set_name("comments.more");
    reset_.set_label("Reset Comment Numbers");
    reset_.set_has_frame(false);
    reset_.add_css_class("vt-comment-menu-item");
    reset_.set_name("Reset Comment Numbers");
    reset_.signal_clicked().connect([this] {
        morePopover_.popdown();
        onResetClicked();
    });
    morePopover_.set_child(reset_);
    morePopover_.set_has_arrow(false);
    more_.set_popover(morePopover_);
    more_.set_margin_end(2);
    header_.append(more_);
    iconButton(close_, "sidebar.trailing", "Hide Comments");
    close_.set_name("comments.close");
    close_.set_margin_end(10);
    close_.signal_clicked().connect([this] {
        if (delegate_) delegate_->annotationPanelDidRequestClose(*this);
    });
    header_.append(close_);
    append(header_);
    append(headerSeparator_);

    // Body: the list, or the empty text.
    table_.set_name("comments.table");
    Accessibility::setLabel(table_, std::string("Comments"));
    // Without these two settings the selection model would pick a row by itself and refuse to be
    // empty, while renderList() needs to be able to clear the selection.
    selection_->set_autoselect(false);
    selection_->set_can_unselect(true);
    table_.set_model(selection_);
    setUpRowFactory();
    // Return (and a double click) on a row selects its comment, as a single click does.
    table_.signal_activate().connect([this](guint position) { rowClicked(position); });
    rowMenu_.set_child(rowMenuBox_);
    rowMenu_.set_has_arrow(false);
    // Parented by hand rather than added to a container, so the destructor has to unparent it.
    rowMenu_.set_parent(table_);
    scroll_.set_child(table_);
    scroll_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroll_.set_overlay_scrolling(true);
    scroll_.set_vexpand(true);
    body_.set_child(scroll_);
    empty_.set_text("No comments yet");
    empty_.add_css_class("vt-comment-empty");
    empty_.set_name("comments.empty");
    empty_.set_halign(Gtk::Align::CENTER);
    empty_.set_valign(Gtk::Align::CENTER);
    empty_.set_justify(Gtk::Justification::CENTER);
    // The text lies over the list; letting the pointer through keeps it from swallowing clicks and
    // scrolling.
    empty_.set_can_target(false);
    body_.add_overlay(empty_);
    body_.set_vexpand(true);
    append(body_);

    // Footer: the agent button and its menu.
    append(footerSeparator_);
    footer_.set_size_request(-1, 56);
    fix_.set_name("comments.fixWithCodex");
    Tooltips::setText(fix_, "Prepare changes for all open comments; review before applying");
    fix_.add_css_class("vt-accent-button");
    fix_.set_hexpand(true);
    fix_.set_valign(Gtk::Align::CENTER);
    fix_.set_margin_start(12);
    fix_.signal_clicked().connect([this] { onFixWithCodexClicked(); });
    footer_.append(fix_);
    fixMenu_.set_icon_name(CommentIcons::iconName("chevron.down"));
    fixMenu_.set_name("comments.exportMenu");
    Tooltips::setText(fixMenu_, "Copy or download all open comments, or choose the agent");
    Accessibility::setLabel(fixMenu_, std::string("More comment actions"));
    fixMenu_.add_css_class("vt-accent-button");
    fixMenu_.set_size_request(40, -1);
    fixMenu_.set_valign(Gtk::Align::CENTER);
    fixMenu_.set_margin_end(12);
    fixPopover_.set_child(fixMenuBox_);
    fixPopover_.set_has_arrow(false);
    fixMenu_.set_popover(fixPopover_);
    // Built anew at each opening, so that the installed state and the chosen agent are current.
    fixMenu_.set_create_popup_func([this] { rebuildFixMenu(); });
    footer_.append(fixMenu_);
    append(footer_);

    auto alive = lifetime_.weak();
    // The notification can come from outside this panel, so the callback asks the lifetime token
    // before it touches any member.
    providerObserver_ = NotificationCenter::defaultCenter().observe(AgentProvider::changed, [this, alive] {
        if (alive) updateExportActions();
    });
    updateExportActions();
    updateResolvedButton();
    renderList();
    // The panel starts hidden and transparent; setVisible() changes both together.
    set_visible(false);
    set_opacity(0);
}

AnnotationPanel::~AnnotationPanel() {
    // A pending "Copied" timer is cancelled so that it does not fire for a destroyed panel.
    if (copyFeedbackTimer_) Clock::current().cancel(*copyFeedbackTimer_);
    // GTK expects a widget given a parent with set_parent() to be unparented before that parent
    // goes away.
    if (rowMenu_.gobj() && rowMenu_.get_parent()) rowMenu_.unparent();
}

std::size_t AnnotationPanel::openCommentCount() const {
    std::size_t n = 0;
    // Counts over rows_ rather than visible_, so the result does not depend on the filter.
    for (const auto& row : rows_) n += row->resolved ? 0 : 1;
    return n;
}

// Takes the full list, resolved rows included. Reuse the pointers of unchanged rows: each new
// pointer counts as a changed row and is configured again.
void AnnotationPanel::setAnnotations(Rows rows) {
    rows_ = std::move(rows);
    ++setCount_;
    updateExportActions();
    renderList();
}

// Finds a row's view only while one is bound. A row scrolled out of sight may have none, and then
// the result is null although the index is valid.
AnnotationCellView* AnnotationPanel::cell(std::size_t index) {
    if (index >= visible_.size()) return nullptr;
    for (AnnotationCellView* cell : cells_) {
        if (cell->info() == visible_[index]) return cell;
    }
    return nullptr;
}

// A bound cell keeps its info while rows above it come and go, so its position is looked up by
// pointer at the time of a click.
std::optional<std::size_t> AnnotationPanel::visibleIndexOf(const AnnotationInfo* info) const {
    for (std::size_t i = 0; i < visible_.size(); ++i) {
        if (visible_[i].get() == info) return i;
    }
    return std::nullopt;
}

std::optional<std::string> AnnotationPanel::selectedId() const {
    // A position in the selection is also an index into visible_, because renderList() keeps the
    // model in the same order.
    const guint position = selection_->get_selected();
    if (position == GTK_INVALID_LIST_POSITION || position >= visible_.size()) return std::nullopt;
    return visible_[position]->id;
}

void AnnotationPanel::setUpRowFactory() {
    auto factory = Gtk::SignalListItemFactory::create();
    auto alive = lifetime_.weak();
    // Setup runs once per row view, not once per comment. The handlers connected here must
    // therefore look up the cell's current row themselves.
    factory->signal_setup().connect([this, alive](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* cell = Gtk::make_managed<AnnotationCellView>();
        // A click on a row selects its comment (the status circle is a button of its own); a
        // secondary click opens the row's menu. Pressed, not released: the list's own click on
        // the row claims the release.
        auto click = Gtk::GestureClick::create();
        // Button 0 listens to all buttons, so a single gesture serves the primary click and the
        // menu click.
        click->set_button(0);
        // The gesture is captured as a raw pointer: a counted reference inside its own signal
        // handler would be a cycle and keep it alive for good.
        click->signal_pressed().connect([this, alive, cell, gesture = click.get()](int presses, double x, double y) {
            if (!alive || !cell->info()) return;
            const auto index = visibleIndexOf(cell->info().get());
            if (!index) return;
            if (gesture->get_current_button() == GDK_BUTTON_SECONDARY) {
                double tx = x, ty = y;
                // The click is measured in the cell, but the menu's popover belongs to the table,
                // so its position has to be in table coordinates.
                cell->translate_coordinates(table_, x, y, tx, ty);
                showRowMenu(*index, tx, ty);
                return;
            }
            Gtk::Widget* target = cell->pick(x, y);
            // pick() can return the icon inside the circle button, hence the test for a
            // descendant. Without it, a click on the circle would select the comment as well as
            // toggle it.
            const bool onCircle = target && (target == &cell->circle() || target->is_ancestor(cell->circle()));
            // The second press of a double click arrives with presses == 2 and is ignored here;
            // the table's activate signal handles that one.
            if (gesture->get_current_button() == GDK_BUTTON_PRIMARY && presses == 1 && !onCircle) rowClicked(*index);
        });
        cell->add_controller(click);
        item->set_child(*cell);
    });
    factory->signal_bind().connect([this, alive](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* cell = dynamic_cast<AnnotationCellView*>(item->get_child());
        auto row = std::dynamic_pointer_cast<AnnotationRowItem>(item->get_item());
        if (!alive || !cell || !row) return;
        // Keeps each cell in the list at most once, even if it is bound again.
        if (std::find(cells_.begin(), cells_.end(), cell) == cells_.end()) cells_.push_back(cell);
        // A cell that still shows this very row needs no work, and rowsConfigured_ then does not
        // count it.
        if (cell->info() == row->info()) return;
        cell->configure(row->info(), screenshotsEnabled_, [this, alive](const std::string& id) {
            if (alive) toggleResolved(id);
        });
        ++rowsConfigured_;
    });
    factory->signal_unbind().connect([this, alive](const Glib::RefPtr<Gtk::ListItem>& item) {
        // Leaves only bound cells in cells_, so cell() cannot return a view that is waiting for
        // reuse.
        if (alive) std::erase(cells_, dynamic_cast<AnnotationCellView*>(item->get_child()));
    });
    table_.set_factory(factory);
}

void AnnotationPanel::renderList() {
    // Read before visible_ is cleared, since selectedId() turns a position into an id through it.
    // The id still finds the comment after rows have moved.
    const std::optional<std::string> selected = selectedId();
    visible_.clear();
    visible_.reserve(rows_.size());
    for (const auto& row : rows_) {
        if (!(hidesResolved_ && row->resolved)) visible_.push_back(row);
    }
    const std::string total = std::to_string(rows_.size());
    const std::string shown = std::to_string(visible_.size());
    // With five rows, two of them resolved, this gives "3 of 5" while resolved ones are hidden and
    // "5" otherwise. No rows give an empty text.
    const std::string countText = rows_.empty() ? std::string() : (hidesResolved_ ? shown + " of " + total : total);
    if (count_.get_text().raw() != countText) count_.set_text(countText);
    countAccessibility_ = hidesResolved_ ? shown + " open comments, " + total + " total" : total + " comments";
    Accessibility::setLabel(count_, std::string(countAccessibility_));
    const std::string emptyText = hidesResolved_ && !rows_.empty() ? "All comments resolved" : "No comments yet";
    if (empty_.get_text().raw() != emptyText) empty_.set_text(emptyText);
    empty_.set_visible(visible_.empty());
    reset_.set_sensitive(!rows_.empty());

    // A list shown from its top stays at its top: rows that come back above the first one shown
    // (resolved comments shown again) would otherwise stay scrolled out above it, since the list
    // keeps the row it showed first where it was. Only then: a list filled for the first time is
    // at its top already, and asking the list to scroll before it has a size pins it there.
    const auto adjustment = scroll_.get_vadjustment();
    // Taken before the model changes, because the splices below can move the scroll position. Half
    // a pixel of tolerance absorbs rounding.
    const bool atTop = !adjustment || adjustment->get_value() <= adjustment->get_lower() + 0.5;

    // The model takes only the rows that changed (compared by value pointer): with as many rows
    // as before, each run of changed rows is replaced where it is; otherwise the range between
    // the unchanged rows at either end is. One edit replaces one item, so the list configures
    // one row view again, and rows off screen get no view at all.
    // The model's rows are read from `listed_`, its copy (asking the model for thousands of items
    // would wrap each one).
    const std::size_t count = listed_.size();
    bool addedAtTop = false;
    auto same = [&](std::size_t modelIndex, std::size_t rowIndex) { return listed_[modelIndex] == visible_[rowIndex]; };
    // Makes the same edit in listed_ and in the model, which must stay equal row for row: the next
    // call compares against listed_ alone. Positions in both count from before the edit.
    auto replace = [&](std::size_t from, std::size_t removed, std::size_t rowsFrom, std::size_t rowsTo) {
        std::vector<Glib::RefPtr<AnnotationRowItem>> added;
        added.reserve(rowsTo - rowsFrom);
        for (std::size_t i = rowsFrom; i < rowsTo; ++i) added.push_back(AnnotationRowItem::create(visible_[i]));
        // Nothing to add or remove means no splice, so the list gets no needless change signal.
        if (added.empty() && removed == 0) return;
        const auto at = listed_.begin() + static_cast<std::ptrdiff_t>(from);
        listed_.insert(listed_.erase(at, at + static_cast<std::ptrdiff_t>(removed)), visible_.begin() + static_cast<std::ptrdiff_t>(rowsFrom),
                       visible_.begin() + static_cast<std::ptrdiff_t>(rowsTo));
        model_->splice(static_cast<guint>(from), static_cast<guint>(removed), added);
        // A count above zero leaves out the first fill, which must not lead to a scroll request.
        if (from == 0 && !added.empty() && count > 0) addedAtTop = true;
    };
    if (count == visible_.size()) {
        for (std::size_t i = 0; i < count;) {
            if (same(i, i)) {
                ++i;
                continue;
            }
            // Extends the run over neighbouring changed rows. With A, B, C, D listed and only B
            // replaced, i is 1 and end is 2, so one item is spliced. Each splice adds as many rows
            // as it removes, so later indexes stay valid.
            std::size_t end = i + 1;
            while (end < count && !same(end, end)) ++end;
            replace(i, end - i, i, end);
            i = end;
        }
    } else {
        std::size_t prefix = 0;
        while (prefix < count && prefix < visible_.size() && same(prefix, prefix)) ++prefix;
        std::size_t suffix = 0;
        // The bounds keep the suffix from running into the prefix. Going from A, B, C, D to A, C,
        // D gives prefix 1 and suffix 2; the call below removes 4 - 1 - 2 = 1 row at index 1,
        // which is B, and adds none.
        while (suffix < count - prefix && suffix < visible_.size() - prefix && same(count - 1 - suffix, visible_.size() - 1 - suffix))
            ++suffix;
        replace(prefix, count - prefix - suffix, prefix, visible_.size() - suffix);
    }

    if (atTop && addedAtTop) {
        // Asks the list to bring position 0 into view; "u" says that the argument is an unsigned
        // integer.
        gtk_widget_activate_action(GTK_WIDGET(table_.gobj()), "list.scroll-to-item", "u", 0u);
    }

    // Stays invalid when the selected comment was deleted or is now filtered out, which clears the
    // selection below.
    guint selectedPosition = GTK_INVALID_LIST_POSITION;
    if (selected) {
        for (std::size_t i = 0; i < visible_.size(); ++i) {
            if (visible_[i]->id == *selected) {
                selectedPosition = static_cast<guint>(i);
                break;
            }
        }
    }
    // Set only on a difference, to avoid a needless selection change.
    if (selection_->get_selected() != selectedPosition) selection_->set_selected(selectedPosition);
}

void AnnotationPanel::updateExportActions() {
    // While "Copied" is showing, the label must not be overwritten. The timer calls this again
    // when it ends, which catches up on any change missed meanwhile.
    if (copyFeedbackTimer_) return;
    const std::size_t n = openCommentCount();
    std::string title = "Fix with " + AgentProvider::current().name();
    if (n > 0) title += " \u00B7 " + std::to_string(n);
    if (fix_.get_label().raw() != title) fix_.set_label(title);
    fix_.set_sensitive(n > 0);
    fixMenu_.set_sensitive(n > 0);
}

void AnnotationPanel::setVisible(bool visible, bool) {
    panelVisible_ = visible;
    set_opacity(visible ? 1 : 0);
    set_visible(visible);
}

void AnnotationPanel::flashCopied() {
    // A second copy within the 1.5 seconds restarts the time, so the first timer cannot cut the
    // new message short.
    if (copyFeedbackTimer_) Clock::current().cancel(*copyFeedbackTimer_);
    fix_.set_label("Copied");
    copyFeedbackTimer_ = Clock::current().schedule(std::chrono::milliseconds(1500), [this, alive = lifetime_.weak()] {
        if (!alive) return;
        // Must be reset before the update, which returns at once as long as a timer is set.
        copyFeedbackTimer_.reset();
        updateExportActions();
    });
}

void AnnotationPanel::updateResolvedButton() {
    resolvedButton_.set_icon_name(CommentIcons::iconName(hidesResolved_ ? "line.3.horizontal.decrease.circle.fill"
                                                                         : "line.3.horizontal.decrease.circle"));
    // The label names what a click will do, while the filled icon, the style class and the pressed
    // state tell how things stand now.
    const std::string label = hidesResolved_ ? "Show Resolved Comments" : "Hide Resolved Comments";
    Tooltips::setText(resolvedButton_, label);
    Accessibility::setLabel(resolvedButton_, std::string(label));
    if (hidesResolved_) {
        resolvedButton_.add_css_class("vt-on");
        CommentStyles::setAccessiblePressed(resolvedButton_, true);
    } else {
        resolvedButton_.remove_css_class("vt-on");
        CommentStyles::setAccessiblePressed(resolvedButton_, false);
    }
}

void AnnotationPanel::onResolvedVisibilityClicked() {
    hidesResolved_ = !hidesResolved_;
    // Stored at each click, so the choice is there when the next panel is constructed. The
    // delegate is told last, when the list already shows the new state.
    preferences_.set(hideResolvedKey, hidesResolved_);
    updateResolvedButton();
    renderList();
    if (delegate_) delegate_->annotationPanelDidChangeResolvedVisibility(*this);
}

void AnnotationPanel::onFixWithCodexClicked() {
    // The button is insensitive with no open comments, but the handler checks too, so a direct
    // call sends no empty request. The copy and download handlers do the same.
    if (openCommentCount() == 0) return;
    if (delegate_) delegate_->annotationPanelDidRequestFixWithCodex(*this);
}

void AnnotationPanel::onCopyAllClicked() {
    if (openCommentCount() == 0) return;
    if (delegate_) delegate_->annotationPanelDidRequestCopyAll(*this);
}

void AnnotationPanel::onDownloadMarkdownClicked() {
    if (openCommentCount() == 0) return;
    if (delegate_) delegate_->annotationPanelDidRequestDownloadMarkdown(*this);
}

void AnnotationPanel::onResetClicked() {
    if (delegate_) delegate_->annotationPanelDidRequestResetCounters(*this);
}

void AnnotationPanel::onChooseAgent(const std::string& raw) {
    // Other values are ignored, so a wrong string cannot fall through to the default choice below.
    if (raw != "codex" && raw != "claude") return;
    const AgentProvider provider = raw == "claude" ? AgentProvider::claude : AgentProvider::codex;
    // Choosing the current agent again posts no change and does not call onAgentChanged.
    if (provider == AgentProvider::current()) return;
    AgentProvider::setCurrent(provider);  // posts the agent change (this panel's title follows)
    if (onAgentChanged) onAgentChanged();
    updateExportActions();
}

void AnnotationPanel::rowClicked(std::size_t index) {
    if (index >= visible_.size()) return;
    if (delegate_) delegate_->annotationPanelDidSelect(*this, visible_[index]->id);
}

void AnnotationPanel::toggleResolved(const std::string& id) {
    if (delegate_) delegate_->annotationPanelDidToggleResolved(*this, id);
}

void AnnotationPanel::onRowCopy(const std::string& id) {
    if (delegate_) delegate_->annotationPanelDidRequestCopy(*this, id);
}

// The row menu and the status circle both end in the same toggle request. It carries no target
// state, so resolving or reopening is up to the delegate.
void AnnotationPanel::onRowResolve(const std::string& id) {
    if (delegate_) delegate_->annotationPanelDidToggleResolved(*this, id);
}

void AnnotationPanel::onRowDelete(const std::string& id) {
    if (delegate_) delegate_->annotationPanelDidRequestDelete(*this, id);
}

std::vector<AnnotationPanel::MenuItem> AnnotationPanel::fixMenuItems() const {
    // rebuildFixMenu() relies on this order: the two actions stand at 0 and 1, the agents follow
    // from 2.
    std::vector<MenuItem> items{{"Copy All"}, {"Download Markdown\u2026"}};
    for (int index = 0; index < 2; ++index) {
        const AgentProvider kind = AgentProvider::allCases(index);
        // Without an agentToolInstalled callback both agents count as not installed and are listed
        // as disabled.
        const bool installed = agentToolInstalled && agentToolInstalled(kind);
        const std::string product = kind.productName();
        items.push_back({installed ? product : product + " \u2014 not installed", installed,
                         AgentProvider::current() == kind, kind.rawValue()});
    }
    return items;
}

void AnnotationPanel::rebuildFixMenu() {
    while (Gtk::Widget* child = fixMenuBox_.get_first_child()) fixMenuBox_.remove(*child);
    const auto items = fixMenuItems();
    menuItem(fixMenuBox_, items[0].title, "doc.on.doc", [this] {
        // The menu closes before the action runs, so it is out of the way if the action opens
        // something of its own.
        fixPopover_.popdown();
        onCopyAllClicked();
    });
    menuItem(fixMenuBox_, items[1].title, "arrow.down.document", [this] {
        fixPopover_.popdown();
        onDownloadMarkdownClicked();
    });
    fixMenuBox_.append(*Gtk::make_managed<Gtk::Separator>());
    auto* header = Gtk::make_managed<Gtk::Label>("Send to");
    header->set_xalign(0);
    header->add_css_class("vt-comment-meta");
    header->set_margin_start(10);
    header->set_margin_top(4);
    fixMenuBox_.append(*header);
    for (std::size_t i = 2; i < items.size(); ++i) {
        // Copied for the handler, because items is gone by the time the button is clicked.
        const std::string raw = items[i].raw;
        Gtk::Button* button = menuItem(fixMenuBox_, items[i].title, items[i].checked ? "checkmark" : "", [this, raw] {
            fixPopover_.popdown();
            onChooseAgent(raw);
        });
        // An agent that is not installed stays in the menu with its note but cannot be chosen.
        button->set_sensitive(items[i].enabled);
    }
}

void AnnotationPanel::showRowMenu(std::size_t index, double x, double y) {
    if (index >= visible_.size()) return;
    while (Gtk::Widget* child = rowMenuBox_.get_first_child()) rowMenuBox_.remove(*child);
    // The handlers keep the id and not the index, since the rows may change while the menu is
    // open.
    const std::string id = visible_[index]->id;
    const bool resolved = visible_[index]->resolved;
    menuItem(rowMenuBox_, "Copy", "doc.on.doc", [this, id] {
        rowMenu_.popdown();
        onRowCopy(id);
    });
    menuItem(rowMenuBox_, resolved ? "Reopen" : "Resolve", resolved ? "arrow.uturn.backward.circle" : "checkmark.circle",
             [this, id] {
                 rowMenu_.popdown();
                 onRowResolve(id);
             });
    rowMenuBox_.append(*Gtk::make_managed<Gtk::Separator>());
    menuItem(rowMenuBox_, "Delete", "trash", [this, id] {
        rowMenu_.popdown();
        onRowDelete(id);
    });
    // A rectangle of one pixel at the click makes the menu open there rather than at the edge of
    // the table.
    Gdk::Rectangle at(static_cast<int>(x), static_cast<int>(y), 1, 1);
    rowMenu_.set_pointing_to(at);
    rowMenu_.popup();
}


} // namespace vantora
