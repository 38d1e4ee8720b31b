/*
 * Turns an alert description into a dialog and hands the chosen response to a completion, with
 * open and save panels alongside. Callers reach one shared provider: GTK windows by default, or an
 * installed replacement such as the scripted one, which records requests and answers from a queue.
 * In the GTK provider a session is listed as live, builds its window, blocks input to the windows
 * it covers, and on ending undoes all of that before it calls the completion. Both providers drop
 * a session from their list of open alerts before its completion runs, so a completion can start
 * the next alert. The coroutine awaiter sits on top and copes with answers that come at once or
 * later.
 */
#include "platform/ui/Sheets.hpp"

#include "platform/Log.hpp"

#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/dialog.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/filefilter.h>
#include <gtkmm/eventcontrollerlegacy.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/stylecontext.h>

#include <algorithm>
#include <map>

namespace vantora {

// ---------------------------------------------------------------------------------------------
// Responses and specs

std::optional<std::size_t> alertButtonIndex(AlertResponse response, std::size_t buttonCount) {
    // The range is checked before the cast: a smaller response would give a negative difference,
    // which becomes a huge unsigned index. With three buttons, alertFirstButtonReturn + 2 gives 2;
    // with two buttons the same response gives nullopt.
    if (response < alertFirstButtonReturn) return std::nullopt;
    const auto index = static_cast<std::size_t>(response - alertFirstButtonReturn);
    if (index >= buttonCount) return std::nullopt;
    return index;
}

std::vector<AlertButton> AlertSpec::effectiveButtons() const {
    // The result holds at least one button. The index methods below call front() on it and rely on
    // that.
    if (buttons.empty()) return {AlertButton{"OK"}};
    return buttons;
}

std::optional<std::size_t> AlertSpec::returnButtonIndex() const {
    // Works on the effective list, so the index also fits an alert that was given no buttons. An
    // explicit returnKey wins wherever it stands.
    const auto all = effectiveButtons();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].key == AlertKey::returnKey) return i;
    }
    // Only the first button can become the default by itself. If it has another key, such as none
    // on a destructive button, no later automatic button takes its place and Return presses
    // nothing.
    if (all.front().key == AlertKey::automatic) return 0;
    return std::nullopt;
}

std::optional<std::size_t> AlertSpec::escapeButtonIndex() const {
    // Three passes, from the most explicit to the weakest: a button marked escapeKey, then one
    // titled exactly "Cancel", then the sole button. "Save" and "Cancel" with automatic keys give
    // 1; "Yes" and "No" give nullopt, and then Escape does nothing.
    const auto all = effectiveButtons();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].key == AlertKey::escapeKey) return i;
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
        // The title match is case-sensitive, and AlertKey::none opts a button out. A Cancel button
        // marked returnKey still matches, so it answers to both keys.
        if (all[i].title == "Cancel" && all[i].key != AlertKey::none) return i;
    }
    // Closing a one-button alert with Escape means the same as its button.
    if (all.size() == 1 && all.front().key != AlertKey::none) return 0;
    return std::nullopt;
}

AlertSpec AlertSpec::fromError(const PresentableError& error) {
    AlertSpec spec;
    spec.messageText = error.description;
    spec.informativeText = error.recoverySuggestion;
    spec.buttons = {AlertButton{"OK"}};
    return spec;
}

// Here the caller's message is the headline and the error's description moves down into the
// informative text, whereas fromError() uses the description as the headline. With a description
// "Disk full" and a suggestion "Free some space", the informative text is both, with a blank line
// between them.
AlertSpec AlertSpec::failure(std::string message, const PresentableError& error) {
    AlertSpec spec;
    spec.messageText = std::move(message);
    spec.informativeText = error.description;
    if (!error.recoverySuggestion.empty()) spec.informativeText += "\n\n" + error.recoverySuggestion;
    spec.buttons = {AlertButton{"OK"}};
    return spec;
}

// ---------------------------------------------------------------------------------------------
// Shared instance

namespace {

// Returns the slot itself by reference, so that shared() reads and setShared() writes the same
// pointer. Null means that the GTK provider is used.
Sheets*& installedSheets() {
    static Sheets* sheets = nullptr;
    return sheets;
}

} // namespace

Sheets& Sheets::shared() {
    static GtkSheets gtkSheets;
    if (Sheets* installed = installedSheets()) return *installed;
    return gtkSheets;
}

// The pointer is borrowed: the provider must outlive its installation. Passing nullptr goes back
// to the GTK provider.
void Sheets::setShared(Sheets* sheets) { installedSheets() = sheets; }

std::shared_ptr<AlertSession> Sheets::beginSheetOrModal(Gtk::Window* window, AlertSpec spec, Completion completion) {
    // A sheet needs a visible window without a sheet on it. In the other cases (null, hidden, or
    // already carrying a sheet) the alert becomes application-modal, so the request is still
    // shown.
    if (window && window->get_visible() && !hasAttachedSheet(*window)) {
        return beginSheet(*window, std::move(spec), std::move(completion));
    }
    return runModal(std::move(spec), std::move(completion));
}

// The state is shared with the completion, because the completion may be kept by the alert session
// independently of this awaiter.
AlertAwaiter::AlertAwaiter(Sheets& sheets, Gtk::Window* window, AlertSpec spec)
    : sheets_(sheets), window_(window), spec_(std::move(spec)), state_(std::make_shared<State>()) {}

bool AlertAwaiter::await_suspend(std::coroutine_handle<> handle) {
    // The handle is stored before the alert starts, since the completion may run as soon as the
    // next call is made.
    state_->handle = handle;
    std::shared_ptr<State> state = state_;
    // The spec is moved out, so an awaiter can show its alert once.
    sheets_.beginSheetOrModal(window_, std::move(spec_), [state](AlertResponse response) {
        state->response = response;
        state->done = true;
        // While suspended is still false, the completion is running inside await_suspend and must
        // not resume the coroutine from there. It only leaves done set, and the check below then
        // continues the coroutine by returning false.
        if (state->suspended) state->handle.resume();
    });
    if (state_->done) return false;  // answered at once: carry on without suspending
    state_->suspended = true;
    return true;
}

// ---------------------------------------------------------------------------------------------
// GTK alerts

namespace {

// Input blocking: a capture-phase controller on a window swallows pointer and key events
// while at least one alert blocks it; a press brings the blocking alert forward.
struct BlockState {
    // How many blocks are in force on the window. The controller is added when this leaves 0 and
    // removed when it is back at 0.
    int count = 0;
    Glib::RefPtr<Gtk::EventControllerLegacy> controller;
    // Borrowed pointers; the last one is the window that a press on the blocked window brings
    // forward.
    std::vector<Gtk::Window*> blockers;  // alert windows, newest last
};

// Never destroyed: GTK objects must not be touched by static destructors, which run after
// the toolkit and the windows are gone.
std::map<const GtkWindow*, BlockState>& blockStates() {
    static auto& states = *new std::map<const GtkWindow*, BlockState>();
    return states;
}

bool isInputEvent(GdkEventType type) {
    // Enter, leave and focus events are not in the list, so a blocked window still learns that the
    // pointer left it or that it lost the focus.
    switch (type) {
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
    case GDK_TOUCHPAD_SWIPE:
    case GDK_TOUCHPAD_PINCH:
    case GDK_TOUCHPAD_HOLD:
    case GDK_PAD_BUTTON_PRESS:
    case GDK_PAD_BUTTON_RELEASE:
    case GDK_PAD_RING:
    case GDK_PAD_STRIP:
    case GDK_DRAG_ENTER:
    case GDK_DRAG_MOTION:
    case GDK_DROP_START:
        return true;
    default:
        return false;
    }
}

// Blocks nest. With two alerts over one window, the first call takes count from 0 to 1 and adds
// the controller, and the second takes it to 2 and only adds its blocker. Each call needs a
// matching unblockInput() with the same blocker.
void blockInput(Gtk::Window& window, Gtk::Window& blocker) {
    auto& state = blockStates()[window.gobj()];
    state.blockers.push_back(&blocker);
    if (state.count++ > 0) return;
    state.controller = Gtk::EventControllerLegacy::create();
    // In the capture phase the window's controller sees an event before the widgets inside it do,
    // so swallowing it there keeps it from all of them.
    state.controller->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    // The handler keeps the address only as a map key and never dereferences it. It looks the
    // state up at each event, so it uses the blockers of that moment.
    const GtkWindow* key = window.gobj();
    state.controller->signal_event().connect(
        [key](const Glib::RefPtr<const Gdk::Event>& event) {
            if (!isInputEvent(static_cast<GdkEventType>(event->get_event_type()))) return false;
            auto it = blockStates().find(key);
            if (event->get_event_type() == Gdk::Event::Type::BUTTON_PRESS && it != blockStates().end() &&
                !it->second.blockers.empty()) {
                it->second.blockers.back()->present();
            }
            // Returning true stops the event here, whether or not a blocker was brought forward.
            return true;
        },
        false);
    window.add_controller(state.controller);
}

// A window without an entry is ignored, so a late call does no harm. The blocker is removed first,
// so that a press from now on brings forward the newest alert that remains.
void unblockInput(Gtk::Window& window, Gtk::Window& blocker) {
    auto it = blockStates().find(window.gobj());
    if (it == blockStates().end()) return;
    auto& blockers = it->second.blockers;
    blockers.erase(std::remove(blockers.begin(), blockers.end(), &blocker), blockers.end());
    // With two alerts, ending one takes count from 2 to 1 and the window stays blocked; ending the
    // other reaches 0, and the controller and the entry go.
    if (--it->second.count > 0) return;
    window.remove_controller(it->second.controller);
    blockStates().erase(it);
}

void installAlertStyle(const Glib::RefPtr<Gdk::Display>& display) {
    static bool installed = false;
    if (installed || !display) return;
    // Set only once there is a display, so a call without one does not use up the single
    // installation.
    installed = true;
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(R"CSS(
window.vt-alert .vt-alert-message { font-weight: bold; font-size: 13px; }
window.vt-alert .vt-alert-informative { font-size: 11px; }
window.vt-alert button.vt-alert-button { min-width: 72px; min-height: 24px; padding: 2px 12px; font-size: 13px; }
)CSS");
    Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

Gtk::Label* plainLabel(const std::string& text, const char* name, const char* cssClass) {
    auto* label = Gtk::make_managed<Gtk::Label>();
    // With markup and mnemonics off, characters such as &, < and _ in file names or error texts
    // appear as they are.
    label->set_use_markup(false);
    label->set_use_underline(false);
    label->set_text(text);  // literal text, whatever it contains
    label->set_name(name);
    label->add_css_class(cssClass);
    label->set_wrap(true);
    // Breaks inside a word where needed, so a long path or address without spaces does not widen
    // the alert.
    label->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    label->set_xalign(0);
    label->set_halign(Gtk::Align::FILL);
    label->set_max_width_chars(56);
    label->set_width_chars(40);
    return label;
}

class GtkAlertSession;

// Never destroyed, like blockStates(): alerts still open at exit are ended by endAllAlerts()
// while the application and its windows still exist.
std::vector<std::shared_ptr<GtkAlertSession>>& liveSessions() {
    static auto& sessions = *new std::vector<std::shared_ptr<GtkAlertSession>>();
    return sessions;
}

// One GTK alert, from open() to end(). It must be owned by a shared_ptr before open() runs,
// because its signal handlers take weak references from weak_from_this(). Ending is one-way:
// active_ goes false once, and the completion runs at most once.
class GtkAlertSession final : public AlertSession, public std::enable_shared_from_this<GtkAlertSession> {
public:
    GtkAlertSession(AlertSpec spec, Gtk::Window* parent, bool sheet, Sheets::Completion completion)
        : spec_(std::move(spec)), parent_(parent), sheet_(sheet), completion_(std::move(completion)) {}

    // Sessions live in liveSessions() until they end, so one is only destroyed once it has
    // ended and let go of everything GTK; the destructor touches nothing of the toolkit.
    ~GtkAlertSession() override = default;

    // The window is built first, because blocking needs it as the blocker. A sheet blocks only its
    // parent; an application-modal alert blocks the other toplevels that exist at this moment,
    // including the windows of alerts already open.
    void open() {
        window_ = new Gtk::Window();
        buildWindow();
        if (sheet_) {
            blocked_.push_back(parent_);
        } else {
            for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
                if (window && window != window_) blocked_.push_back(window);
            }
        }
        for (Gtk::Window* window : blocked_) {
            blockInput(*window, *window_);
            // A blocked window that goes away ends a sheet; an application-modal alert just
            // stops blocking it.
            const bool endsAlert = sheet_;
            // Weak, so the connections do not keep the session alive and a signal that arrives
            // late finds nothing to act on.
            std::weak_ptr<GtkAlertSession> weak = weak_from_this();
            connections_.push_back(window->property_visible().signal_changed().connect([weak, window, endsAlert] {
                // The property also changes when a window is shown; only hiding counts as going
                // away.
                if (auto self = weak.lock(); self && !window->get_visible()) self->blockedWindowGone(window, endsAlert);
            }));
            connections_.push_back(window->signal_destroy().connect([weak, window, endsAlert] {
                if (auto self = weak.lock()) self->blockedWindowGone(window, endsAlert);
            }));
        }
        window_->present();
    }

    bool isActive() const override { return active_; }

    void setButtonEnabled(std::size_t index, bool enabled) override {
        if (index < buttons_.size()) buttons_[index]->set_sensitive(enabled);
    }
    bool isButtonEnabled(std::size_t index) const override {
        return index < buttons_.size() && buttons_[index]->get_sensitive();
    }

    void setInformativeText(const std::string& text) override {
        // The label belongs to the window, which is deleted after the alert ends, so it is not
        // touched once active_ is false. An empty text hides the label, so the box leaves no gap
        // for it.
        if (!active_ || !informative_) return;
        informative_->set_text(text);
        informative_->set_visible(!text.empty());
    }

    // The single way out for clicks, Escape, a lost parent and callers. active_ is cleared before
    // anything else, so a second call, even one made from within this one, returns at once.
    void end(AlertResponse response) override {
        if (!active_) return;
        active_ = false;
        // The list may hold the last reference to this session. The local copy keeps the members
        // valid until the completion has returned.
        auto keepAlive = shared_from_this();
        // Disconnected before the windows are unblocked, so no change to them can come back into
        // blockedWindowGone() while blocked_ is being walked.
        for (auto& connection : connections_) connection.disconnect();
        connections_.clear();
        for (Gtk::Window* window : blocked_) unblockInput(*window, *window_);
        blocked_.clear();
        window_->set_visible(false);
        Gtk::Window* window = window_;
        Glib::signal_idle().connect_once([window] { delete window; });  // GTK may still hold the window this turn
        auto& sessions = liveSessions();
        sessions.erase(std::remove(sessions.begin(), sessions.end(), keepAlive), sessions.end());
        // Runs last, when the parent is unblocked and no longer counts as having a sheet: a
        // completion that asks for another sheet on the same window gets one. The callback is
        // moved out, so what it captured is freed after the call even if the caller still holds
        // the session.
        if (auto completion = std::move(completion_)) {
            completion_ = nullptr;
            completion(response);
        }
    }

    bool isSheetOn(const Gtk::Window& window) const { return active_ && sheet_ && parent_ == &window; }
    // Null once the alert has ended, because the window is then only waiting to be deleted.
    Gtk::Window* window() const { return active_ ? window_ : nullptr; }

private:
    // Losing the parent answers a sheet with alertAbortResponse, so its completion still runs. An
    // application-modal alert stays open and forgets the window, so that end() does not later
    // touch one that is gone.
    void blockedWindowGone(Gtk::Window* window, bool endsAlert) {
        if (!active_) return;
        if (endsAlert) {
            end(alertAbortResponse);
            return;
        }
        unblockInput(*window, *window_);
        blocked_.erase(std::remove(blocked_.begin(), blocked_.end(), window), blocked_.end());
    }

    void buildWindow() {
        installAlertStyle(window_->get_display());
        window_->set_name(sheet_ ? "sheet" : "alert");
        window_->set_title(spec_.messageText);
        window_->set_decorated(false);
        window_->set_resizable(false);
        window_->add_css_class("vt-alert");
        window_->add_css_class("vt-dark");
        if (spec_.style == AlertStyle::critical) window_->add_css_class("vt-alert-critical");
        if (sheet_) {
            window_->set_transient_for(*parent_);
            // The session owns this window and deletes it itself; GTK must not destroy it along
            // with the parent.
            window_->set_destroy_with_parent(false);
        } else {
            window_->set_modal(true);
            // The alert is tied to the active window, if there is one, so that the window manager
            // keeps it above that window.
            for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
                if (window && window != window_ && window->is_active()) {
                    window_->set_transient_for(*window);
                    break;
                }
            }
        }

        auto* root = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 10);
        root->set_margin(20);
        auto* top = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 14);
        if (spec_.style == AlertStyle::critical) {
            auto* icon = Gtk::make_managed<Gtk::Image>();
            icon->set_from_icon_name("dialog-warning-symbolic");
            icon->set_pixel_size(32);
            icon->set_valign(Gtk::Align::START);
            icon->add_css_class("vt-alert-icon");
            top->append(*icon);
        }
        auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
        texts->set_hexpand(true);
        texts->append(*plainLabel(spec_.messageText, "alertMessage", "vt-alert-message"));
        informative_ = plainLabel(spec_.informativeText, "alertInformative", "vt-alert-informative");
        informative_->set_visible(!spec_.informativeText.empty());
        texts->append(*informative_);
        top->append(*texts);
        root->append(*top);
        if (spec_.accessory) {
            // A widget can have just one parent, so an accessory that still sits elsewhere is
            // detached before it is appended.
            if (spec_.accessory->get_parent()) spec_.accessory->unparent();
            root->append(*spec_.accessory);
        }

        // First button rightmost, the others to its left in order.
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        row->set_halign(Gtk::Align::END);
        row->set_margin_top(8);
        // Both indices come from this same effective list, so they can be used directly on
        // buttons_, which is filled in the same order below.
        const auto all = spec_.effectiveButtons();
        const auto returnIndex = spec_.returnButtonIndex();
        escapeIndex_ = spec_.escapeButtonIndex();
        for (std::size_t i = 0; i < all.size(); ++i) {
            auto* button = Gtk::make_managed<Gtk::Button>();
            auto* title = Gtk::make_managed<Gtk::Label>();
            title->set_use_markup(false);
            title->set_use_underline(false);
            title->set_text(all[i].title);
            button->set_child(*title);
            // Assistive tools read the title, not the widget's type name.
            gtk_accessible_update_property(GTK_ACCESSIBLE(button->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                           all[i].title.c_str(), -1);
            button->set_name("alertButton" + std::to_string(i));
            button->add_css_class("vt-alert-button");
            if (all[i].destructive) button->add_css_class("vt-alert-destructive");
            if (returnIndex && *returnIndex == i) button->add_css_class("vt-alert-default");
            std::weak_ptr<GtkAlertSession> weak = weak_from_this();
            button->signal_clicked().connect([weak, i] {
                // The window outlives the end of the alert by at least a turn, so a click may find
                // the session gone. The response follows the button's place in the spec, not its
                // place on screen.
                if (auto self = weak.lock()) self->end(alertButtonReturn(i));
            });
            buttons_.push_back(button);
        }
        // Only the packing is reversed; buttons_ stays in spec order. Buttons A, B, C are appended
        // as C, B, A, which puts A rightmost.
        for (auto it = buttons_.rbegin(); it != buttons_.rend(); ++it) row->append(**it);
        root->append(*row);
        window_->set_child(*root);

        if (returnIndex) {
            window_->set_default_widget(*buttons_[*returnIndex]);
            // Return in a text field of the alert presses the default button (when enabled).
            if (spec_.accessory) activateDefaultFromEntries(*spec_.accessory);
        }
        // The caller's choice comes first, then the default button. This runs after the content is
        // in the window, since the widget to focus must be inside it.
        if (spec_.initialFocus) {
            window_->set_focus(*spec_.initialFocus);
        } else if (returnIndex) {
            window_->set_focus(*buttons_[*returnIndex]);
        } else {
            // Keep the focus off buttons that Return must not press.
            root->set_focusable(true);
            window_->set_focus(*root);
        }

        auto keys = Gtk::EventControllerKey::create();
        // Capture phase, so Escape reaches the alert before a text field or another widget of the
        // accessory can use it.
        keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
        std::weak_ptr<GtkAlertSession> weak = weak_from_this();
        keys->signal_key_pressed().connect(
            [weak](guint keyval, guint, Gdk::ModifierType) {
                auto self = weak.lock();
                if (!self || keyval != GDK_KEY_Escape) return false;
                // Escape is swallowed even if it presses nothing, as when there is no escape
                // button or it is disabled.
                self->pressEscape();
                return true;
            },
            false);
        window_->add_controller(keys);
        window_->signal_close_request().connect(
            [weak] {
                if (auto self = weak.lock()) self->pressEscape();
                return true;  // the session decides when the window goes
            },
            false);
    }

    // Asks the C type: gtkmm wraps a GtkSearchEntry (a drop-down's hidden search field, say) as a
    // Gtk::Entry, which it is not.
    static void activateDefaultFromEntries(Gtk::Widget& widget) {
        if (GTK_IS_ENTRY(widget.gobj())) gtk_entry_set_activates_default(GTK_ENTRY(widget.gobj()), TRUE);
        for (Gtk::Widget* child = widget.get_first_child(); child; child = child->get_next_sibling())
            activateDefaultFromEntries(*child);
    }

    // Also serves the window's close request. Escape acts like a click on the escape button, so a
    // disabled button does not respond to it either.
    void pressEscape() {
        if (!escapeIndex_ || !buttons_[*escapeIndex_]->get_sensitive()) return;
        end(alertButtonReturn(*escapeIndex_));
    }

    AlertSpec spec_;
    Gtk::Window* parent_ = nullptr;  // borrowed; the sheet ends when it goes
    bool sheet_ = false;
    Sheets::Completion completion_;
    Gtk::Window* window_ = nullptr;  // owned; freed in a later turn after the alert ends
    std::vector<Gtk::Button*> buttons_;
    Gtk::Label* informative_ = nullptr;  // managed by the window
    // An index into buttons_; empty when Escape and closing should do nothing.
    std::optional<std::size_t> escapeIndex_;
    // Borrowed. end() dereferences each entry, so a window that goes away has to be taken out
    // first.
    std::vector<Gtk::Window*> blocked_;
    std::vector<sigc::connection> connections_;
    bool active_ = true;
};

std::shared_ptr<AlertSession> openSession(AlertSpec spec, Gtk::Window* parent, bool sheet,
                                          Sheets::Completion completion) {
    // Logged here because the spec is moved into the session on the next line.
    Log::window().info("alert shown: %{private}s", {spec.messageText});
    auto session = std::make_shared<GtkAlertSession>(std::move(spec), parent, sheet, std::move(completion));
    // Listed before open(), so the list owns the session and callers may ignore the returned
    // pointer. The parent also counts as having a sheet from here on.
    liveSessions().push_back(session);
    session->open();
    return session;
}

} // namespace

// Does not check for a sheet already on the window; beginSheetOrModal() makes that choice.
std::shared_ptr<AlertSession> GtkSheets::beginSheet(Gtk::Window& window, AlertSpec spec, Completion completion) {
    return openSession(std::move(spec), &window, true, std::move(completion));
}

std::shared_ptr<AlertSession> GtkSheets::runModal(AlertSpec spec, Completion completion) {
    return openSession(std::move(spec), nullptr, false, std::move(completion));
}

void GtkSheets::endAllAlerts() {
    // Newest first, so each alert ends while the ones it was shown over still stand.
    while (!liveSessions().empty()) {
        // A copy, because end() removes the session from the list. The last entry is looked up
        // anew in each round, since a completion may have opened another alert, which is then
        // ended too.
        auto session = liveSessions().back();
        session->end(alertAbortResponse);
        auto& sessions = liveSessions();
        // Normally end() has already removed the session. If it was inactive, end() did nothing,
        // and without this line the loop would not finish.
        sessions.erase(std::remove(sessions.begin(), sessions.end(), session), sessions.end());
    }
}

bool GtkSheets::hasAttachedSheet(const Gtk::Window& window) const {
    return std::any_of(liveSessions().begin(), liveSessions().end(),
                       [&](const auto& session) { return session->isSheetOn(window); });
}

// Oldest first. The pointers are borrowed and hold only until the alert ends.
std::vector<Gtk::Window*> GtkSheets::openAlertWindows() {
    std::vector<Gtk::Window*> windows;
    for (const auto& session : liveSessions()) {
        if (Gtk::Window* window = session->window()) windows.push_back(window);
    }
    return windows;
}

// ---------------------------------------------------------------------------------------------
// Scripted alerts

class ScriptedSheets::Session final : public AlertSession {
public:
    // Stands in for an alert without a window. It knows its request by position in requests_, so
    // that position must stay valid while the session is active. Button states are only stored:
    // end() and answer() take a response even for a disabled button.
    Session(ScriptedSheets* owner, std::size_t requestIndex, std::size_t buttonCount, Completion completion)
        : owner_(owner), requestIndex_(requestIndex), enabled_(buttonCount, true), completion_(std::move(completion)) {}

    bool isActive() const override { return active_; }
    void setButtonEnabled(std::size_t index, bool enabled) override {
        if (index < enabled_.size()) enabled_[index] = enabled;
    }
    bool isButtonEnabled(std::size_t index) const override { return index < enabled_.size() && enabled_[index]; }
    void end(AlertResponse response) override {
        if (!active_) return;
        // Goes through the owner instead of completing directly, so the response is recorded and
        // the session leaves the pending list first; finish() then calls complete().
        owner_->finish(requestIndex_, response);
    }
    void setInformativeText(const std::string& text) override {
        if (!active_) return;
        auto& request = owner_->requests_[requestIndex_];
        // The request keeps the current text and also the sequence of texts, which record() starts
        // with the initial one.
        request.spec.informativeText = text;
        request.informativeTexts.push_back(text);
    }

    void complete(AlertResponse response) {
        if (!active_) return;
        active_ = false;
        if (auto completion = std::move(completion_)) {
            completion_ = nullptr;
            completion(response);
        }
    }

    std::size_t requestIndex() const { return requestIndex_; }

private:
    ScriptedSheets* owner_;  // outlives its sessions' use (checked through its lifetime for idles)
    std::size_t requestIndex_;
    std::vector<bool> enabled_;
    Completion completion_;
    bool active_ = true;
};

ScriptedSheets::ScriptedSheets() = default;

ScriptedSheets::~ScriptedSheets() = default;

void ScriptedSheets::endAllAlerts() {
    while (!pending_.empty()) finish(pending_.back()->requestIndex(), alertAbortResponse);
}

// First in, first out, and used up when an alert is requested. A response added afterwards does
// not answer an alert that is already open; answer() does that.
void ScriptedSheets::script(AlertResponse response) { script_.push_back(response); }

std::size_t ScriptedSheets::pendingCount() const { return pending_.size(); }

bool ScriptedSheets::answer(AlertResponse response) {
    if (pending_.empty()) return false;
    // Answers the oldest pending alert, while endAllAlerts() starts from the newest.
    finish(pending_.front()->requestIndex(), response);
    return true;
}

std::shared_ptr<AlertSession> ScriptedSheets::beginSheet(Gtk::Window& window, AlertSpec spec, Completion completion) {
    return record(Kind::sheet, &window, std::move(spec), std::move(completion));
}

std::shared_ptr<AlertSession> ScriptedSheets::runModal(AlertSpec spec, Completion completion) {
    return record(Kind::modal, nullptr, std::move(spec), std::move(completion));
}

bool ScriptedSheets::hasAttachedSheet(const Gtk::Window& window) const {
    // Looks only at pending sessions, so a sheet that has been answered no longer counts although
    // its request stays recorded.
    return std::any_of(pending_.begin(), pending_.end(), [&](const auto& session) {
        const auto& request = requests_[session->requestIndex()];
        return request.kind == Kind::sheet && request.window == &window;
    });
}

std::shared_ptr<AlertSession> ScriptedSheets::record(Kind kind, const Gtk::Window* window, AlertSpec spec,
                                                  Completion completion) {
    // Counted before the spec is moved into the request. An alert without buttons counts as one,
    // for its implied OK.
    const std::size_t buttonCount = spec.effectiveButtons().size();
    std::vector<std::string> texts{spec.informativeText};
    requests_.push_back(Request{kind, window, std::move(spec), std::nullopt, std::move(texts)});
    auto session = std::make_shared<Session>(this, requests_.size() - 1, buttonCount, std::move(completion));
    pending_.push_back(session);
    if (!script_.empty()) {
        // The response is tied to this request now, not when the idle runs, so responses match
        // alerts in the order in which they were requested.
        const AlertResponse response = script_.front();
        script_.pop_front();
        const std::size_t index = requests_.size() - 1;
        // Answered from an idle, so the caller has the session in hand before its completion runs.
        // If the alert was ended in the meantime, finish() finds nothing pending and the scripted
        // response is dropped.
        Glib::signal_idle().connect_once([this, alive = lifetime_.weak(), index, response] {
            if (alive) finish(index, response);
        });
    }
    return session;
}

// Every response to a scripted alert passes through here. A request that is no longer pending is
// ignored, so the first response stands.
void ScriptedSheets::finish(std::size_t requestIndex, AlertResponse response) {
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [&](const auto& session) { return session->requestIndex() == requestIndex; });
    if (it == pending_.end()) return;
    // The copy keeps the session alive after it leaves pending_. Removal and recording come before
    // complete(), so a completion sees the alert as answered and may start another one.
    auto session = *it;
    pending_.erase(it);
    requests_[requestIndex].response = response;
    session->complete(response);
}

} // namespace vantora

// ---------------------------------------------------------------------------------------------
// Open panels

#include <gtkmm/filechoosernative.h>
#include <gtkmm/dialog.h>
#include <gtkmm/filefilter.h>

namespace vantora {

void Sheets::beginOpenPanel(Gtk::Window* window, OpenPanelSpec spec, OpenPanelCompletion completion) {
    auto chooser = Gtk::FileChooserNative::create(
        spec.title, spec.canChooseDirectories ? Gtk::FileChooser::Action::SELECT_FOLDER : Gtk::FileChooser::Action::OPEN,
        "Open", "Cancel");
    chooser->set_modal(true);
    if (window) chooser->set_transient_for(*window);
    chooser->set_select_multiple(spec.allowsMultipleSelection);
    // MIME types and patterns go into one filter, so a file that matches either kind is offered.
    // With both lists empty no filter is added.
    if (!spec.mimeTypes.empty() || !spec.patterns.empty()) {
        auto filter = Gtk::FileFilter::create();
        filter->set_name("Supported files");
        for (const auto& type : spec.mimeTypes) filter->add_mime_type(type);
        for (const auto& pattern : spec.patterns) filter->add_pattern(pattern);
        chooser->add_filter(filter);
    }
    // Shared, because the connected handler must be copyable and its copies have to refer to the
    // same completion.
    auto done = std::make_shared<OpenPanelCompletion>(std::move(completion));
    // The chooser keeps itself alive through this connection until it answers.
    chooser->signal_response().connect([chooser, done](int response) mutable {
        std::optional<std::vector<std::string>> paths;
        if (response == static_cast<int>(Gtk::ResponseType::ACCEPT)) {
            // Separates the two outcomes: accepting gives a list, even if no path can be read, and
            // any other response leaves nullopt.
            paths.emplace();
            // Read through the C API: gtkmm cannot wrap the list's items (GLocalFile is private
            // to GIO), so a wrapped read returns nothing.
            GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(chooser->gobj()));
            const guint count = files ? g_list_model_get_n_items(files) : 0;
            for (guint i = 0; i < count; ++i) {
                auto* file = static_cast<GFile*>(g_list_model_get_item(files, i));
                if (!file) continue;
                // Null for a file without a local path; such files are left out of the result.
                if (char* path = g_file_get_path(file)) {
                    if (*path) paths->emplace_back(path);
                    g_free(path);
                }
                // g_list_model_get_item() returns a reference of its own for each item, and the
                // list from gtk_file_chooser_get_files() is owned here as well, so both are
                // released.
                g_object_unref(file);
            }
            if (files) g_object_unref(files);
        }
        // The callback is moved to the stack before the chooser is released, because the release
        // ends the cycle that keeps chooser and handler alive. The callback then runs with the
        // panel already let go.
        auto callback = std::move(*done);
        chooser.reset();
        runGuarded("open panel", [&] {
            if (callback) callback(std::move(paths));
        });
    });
    chooser->show();
}

void Sheets::beginSavePanel(Gtk::Window& window, SavePanelSpec spec, SavePanelCompletion completion) {
    auto chooser = Gtk::FileChooserNative::create(spec.title, window, Gtk::FileChooser::Action::SAVE, "Save", "Cancel");
    chooser->set_modal(true);
    chooser->set_create_folders(spec.canCreateDirectories);
    // An empty proposal leaves the name field as the chooser sets it up.
    if (!spec.proposedName.empty()) chooser->set_current_name(spec.proposedName);
    if (!spec.allowedExtensions.empty()) {
        auto filter = Gtk::FileFilter::create();
        for (const auto& extension : spec.allowedExtensions) filter->add_suffix(extension);
        chooser->set_filter(filter);
    }
    // The chooser keeps itself alive through its own handler until it answers.
    auto keep = std::make_shared<Glib::RefPtr<Gtk::FileChooserNative>>(chooser);
    auto done = std::make_shared<SavePanelCompletion>(std::move(completion));
    chooser->signal_response().connect([keep, done](int response) {
        std::optional<std::string> path;
        if (response == static_cast<int>(Gtk::ResponseType::ACCEPT)) {
            // Without a file the path stays nullopt, which the completion cannot tell from a
            // cancelled panel.
            if (auto file = (*keep)->get_file()) path = file->get_path();
        }
        // Everything needed later is moved out first. Then the panel is hidden and the chooser's
        // reference to itself dropped, and only after that does the completion run, so it can open
        // another panel.
        auto callback = std::move(*done);
        *done = nullptr;
        (*keep)->hide();
        keep->reset();
        if (callback) callback(path);
    });
    chooser->show();
}

// nullopt scripts a cancelled panel; a list, even an empty one, scripts an accepted one.
void ScriptedSheets::scriptOpenPanel(std::optional<std::vector<std::string>> paths) {
    openPanelScript_.push_back(std::move(paths));
}

void ScriptedSheets::beginOpenPanel(Gtk::Window*, OpenPanelSpec spec, OpenPanelCompletion completion) {
    openPanelRequests_.push_back(std::move(spec));
    // With nothing scripted the answer stays nullopt, so the panel acts as if it was cancelled.
    std::optional<std::vector<std::string>> answer;
    if (!openPanelScript_.empty()) {
        answer = std::move(openPanelScript_.front());
        openPanelScript_.pop_front();
    }
    // Answers in a later turn, as a real panel does, and not at all if this object is gone by
    // then. The lambda is mutable so that the answer can be moved into the completion.
    Glib::signal_idle().connect_once([alive = lifetime_.weak(), answer, done = std::move(completion)]() mutable {
        if (alive && done) done(std::move(answer));
    });
}

void ScriptedSheets::beginSavePanel(Gtk::Window&, SavePanelSpec spec, SavePanelCompletion completion) {
    savePanels_.push_back(std::move(spec));
    std::optional<std::string> answer;
    if (!savePanelScript_.empty()) {
        answer = std::move(savePanelScript_.front());
        savePanelScript_.pop_front();
    }
    // Unlike the open panel, this answer is scheduled on the current Clock with no delay instead
    // of in a GLib idle, so it arrives when that clock runs its timers.
    Clock::current().schedule(Clock::Duration(0), [completion = std::move(completion), answer, alive = lifetime_.weak()] {
        if (alive && completion) completion(answer);
    });
}

} // namespace vantora
