#pragma once
// Alerts: window-modal ones attached to a window ("sheets") and application-modal ones. Both
// are asynchronous: the call returns at once and the completion runs once, on the main thread,
// with the response. Texts are always plain text (never markup), so names users typed show
// literally.
//
// Buttons are given in order; the first is the default and answers Return, a button titled
// "Cancel" answers Escape, unless a button says otherwise (AlertKey). The response is
// alertButtonReturn(index): alertFirstButtonReturn for the first button and so on;
// alertAbortResponse when the alert ended without a button (its window went away, or code
// ended it).
//
// `Sheets::shared()` is the GTK implementation; tests install a `ScriptedSheets`, which records
// what was asked and answers as scripted.

#include "platform/Task.hpp"

#include <gtkmm/widget.h>
#include <gtkmm/window.h>

#include <coroutine>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantora {

using AlertResponse = int;
inline constexpr AlertResponse alertFirstButtonReturn = 1000;
inline constexpr AlertResponse alertSecondButtonReturn = 1001;
inline constexpr AlertResponse alertThirdButtonReturn = 1002;
inline constexpr AlertResponse alertAbortResponse = -1001;
constexpr AlertResponse alertButtonReturn(std::size_t index) {
    return alertFirstButtonReturn + static_cast<AlertResponse>(index);
}
// The button index of a response; nothing for alertAbortResponse or a response of no button.
std::optional<std::size_t> alertButtonIndex(AlertResponse response, std::size_t buttonCount);

enum class AlertStyle { warning, informational, critical };

// Which key presses a button. `automatic`: Return for the first button. Escape presses the
// button given `escapeKey`, else a button titled "Cancel" (whatever its Return setting, unless
// it is `none`), else the only button of a one-button alert. An explicit `returnKey` takes
// Return away from the first button; `none` means no key at all.
enum class AlertKey { automatic, returnKey, escapeKey, none };

struct AlertButton {
    std::string title;
    bool destructive = false;
    AlertKey key = AlertKey::automatic;
};

// An error as users see it: its description and, when it has one, what to do about it.
struct PresentableError {
    std::string description;
    std::string recoverySuggestion;
};

struct AlertSpec {
    AlertStyle style = AlertStyle::warning;
    std::string messageText;
    std::string informativeText;
    std::vector<AlertButton> buttons;  // none: a single "OK"
    // An extra widget below the texts (a managed widget; the alert takes it and keeps it until
    // the completion has run, so the completion can still read it). Optional.
    Gtk::Widget* accessory = nullptr;
    // The widget that gets the keyboard focus when the alert opens (inside the accessory);
    // otherwise the Return button.
    Gtk::Widget* initialFocus = nullptr;

    // The buttons as shown: `buttons`, or a single "OK".
    std::vector<AlertButton> effectiveButtons() const;
    // The index of the button that Return / Escape presses, if any. Escape falls back to the
    // only button of a one-button alert.
    std::optional<std::size_t> returnButtonIndex() const;
    std::optional<std::size_t> escapeButtonIndex() const;

    // The standard error alert: the description as message, the recovery suggestion as
    // informative text, one "OK".
    static AlertSpec fromError(const PresentableError& error);
    // A failed operation ("Couldn't open project"): the given message, and as informative text
    // the description and, when there is one, the recovery suggestion, joined by a blank line.
    static AlertSpec failure(std::string message, const PresentableError& error);
};

// A running alert.
class AlertSession {
public:
    virtual ~AlertSession() = default;
    virtual bool isActive() const = 0;
    // Enables or disables a button (for example until an accessory holds valid input).
    virtual void setButtonEnabled(std::size_t index, bool enabled) = 0;
    virtual bool isButtonEnabled(std::size_t index) const = 0;
    // Ends the alert now; the completion receives `response`. Nothing once it has ended.
    virtual void end(AlertResponse response) = 0;
    // Replaces the informative text while the alert shows (progress alerts).
    virtual void setInformativeText(const std::string& text) = 0;
};

class Sheets;

// A save panel: where to write a new file.
struct SavePanelSpec {
    std::string title;
    std::string proposedName;
    std::vector<std::string> allowedExtensions;  // without the dot; none: any file
    bool canCreateDirectories = true;
};
// The chosen file, or nothing when the panel was cancelled.
using SavePanelCompletion = std::function<void(std::optional<std::string> path)>;

// `co_await sheets.ask(window, spec)`: the alert of beginSheetOrModal, resuming the coroutine on
// the main thread with the response. The caller's coroutine checks its owner's lifetime after
// resuming, as after any suspension.
class AlertAwaiter {
public:
    AlertAwaiter(Sheets& sheets, Gtk::Window* window, AlertSpec spec);
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle);
    AlertResponse await_resume() const noexcept { return state_->response; }

private:
    struct State {
        std::coroutine_handle<> handle;
        bool suspended = false;
        bool done = false;
        AlertResponse response = alertAbortResponse;
    };
    Sheets& sheets_;
    Gtk::Window* window_;  // borrowed for the call only
    AlertSpec spec_;
    std::shared_ptr<State> state_;
};

// An open panel: which files the user may choose. The completion gets the chosen paths in the
// panel's order, or nothing when the user cancelled.
struct OpenPanelSpec {
    std::string title = "Open";
    bool allowsMultipleSelection = false;
    bool canChooseDirectories = false;
    // Filters by MIME type and by glob pattern ("*.png"); none: every file.
    std::vector<std::string> mimeTypes;
    std::vector<std::string> patterns;
};
using OpenPanelCompletion = std::function<void(std::optional<std::vector<std::string>>)>;

class Sheets {
public:
    using Completion = std::function<void(AlertResponse)>;

    virtual ~Sheets() = default;

    // A window-modal alert on `window`: only that window stops taking input until it ends.
    virtual std::shared_ptr<AlertSession> beginSheet(Gtk::Window& window, AlertSpec spec, Completion completion) = 0;
    // An application-modal alert: no window of the application takes input until it ends.
    virtual std::shared_ptr<AlertSession> runModal(AlertSpec spec, Completion completion) = 0;
    // Whether a sheet is attached to `window` now.
    virtual bool hasAttachedSheet(const Gtk::Window& window) const = 0;
    // Ends every open alert, newest first, each with alertAbortResponse (the application is
    // quitting and its windows are about to go).
    virtual void endAllAlerts() = 0;

    // A save panel on `window` (the desktop's file chooser); the completion runs once.
    virtual void beginSavePanel(Gtk::Window& window, SavePanelSpec spec, SavePanelCompletion completion);

    // A sheet on `window` when one is given, visible and without a sheet; otherwise an
    // application-modal alert.
    std::shared_ptr<AlertSession> beginSheetOrModal(Gtk::Window* window, AlertSpec spec, Completion completion);
    // An open panel, modal for `window` when one is given (else for the application). The
    // default is the toolkit's native file chooser.
    virtual void beginOpenPanel(Gtk::Window* window, OpenPanelSpec spec, OpenPanelCompletion completion);
    // The same, awaited from a coroutine.
    AlertAwaiter ask(Gtk::Window* window, AlertSpec spec) { return AlertAwaiter(*this, window, std::move(spec)); }

    // The alerts the application uses: the GTK implementation unless a test installed another.
    static Sheets& shared();
    // Installs `sheets` as the shared one (not owned); nullptr restores the GTK implementation.
    static void setShared(Sheets* sheets);
};

// Real alerts: small undecorated windows of our own, transient for their window.
class GtkSheets final : public Sheets {
public:
    std::shared_ptr<AlertSession> beginSheet(Gtk::Window& window, AlertSpec spec, Completion completion) override;
    std::shared_ptr<AlertSession> runModal(AlertSpec spec, Completion completion) override;
    bool hasAttachedSheet(const Gtk::Window& window) const override;
    void endAllAlerts() override;

    // The alert windows open now (for tests that drive them).
    static std::vector<Gtk::Window*> openAlertWindows();
};

// A fake for tests: records every alert and answers from a script, in a later main-loop turn
// (as a real alert would). Alerts without a scripted answer stay pending until `answer`.
class ScriptedSheets final : public Sheets {
public:
    enum class Kind { sheet, modal };
    struct Request {
        Kind kind;
        const Gtk::Window* window;  // the sheet's window; nullptr for modal alerts
        AlertSpec spec;
        std::optional<AlertResponse> response;  // set once answered
        // Each informative text the alert showed, the first one included.
        std::vector<std::string> informativeTexts;
    };

    ScriptedSheets();
    ~ScriptedSheets() override;

    // Queues the answer for the next alert that is asked.
    void script(AlertResponse response);
    // Answers the oldest pending alert; false when none is pending.
    bool answer(AlertResponse response);
    // Queues the answer of the next open panel (nothing: the user cancelled). Panels without a
    // scripted answer are cancelled.
    void scriptOpenPanel(std::optional<std::vector<std::string>> paths);
    const std::vector<OpenPanelSpec>& openPanelRequests() const { return openPanelRequests_; }
    void beginOpenPanel(Gtk::Window* window, OpenPanelSpec spec, OpenPanelCompletion completion) override;

    const std::vector<Request>& requests() const { return requests_; }
    std::size_t pendingCount() const;

    std::shared_ptr<AlertSession> beginSheet(Gtk::Window& window, AlertSpec spec, Completion completion) override;
    std::shared_ptr<AlertSession> runModal(AlertSpec spec, Completion completion) override;
    bool hasAttachedSheet(const Gtk::Window& window) const override;
    void endAllAlerts() override;

    // Save panels: each is recorded and answered in a later turn with the next scripted path
    // (nothing scripted: cancelled).
    void scriptSavePanel(std::optional<std::string> path) { savePanelScript_.push_back(std::move(path)); }
    const std::vector<SavePanelSpec>& savePanels() const { return savePanels_; }
    void beginSavePanel(Gtk::Window& window, SavePanelSpec spec, SavePanelCompletion completion) override;

private:
    class Session;
    std::vector<SavePanelSpec> savePanels_;
    std::deque<std::optional<std::string>> savePanelScript_;
    std::shared_ptr<AlertSession> record(Kind kind, const Gtk::Window* window, AlertSpec spec, Completion completion);
    void finish(std::size_t requestIndex, AlertResponse response);

    std::vector<Request> requests_;
    std::deque<AlertResponse> script_;
    std::deque<std::optional<std::vector<std::string>>> openPanelScript_;
    std::vector<OpenPanelSpec> openPanelRequests_;
    std::vector<std::shared_ptr<Session>> pending_;
    Lifetime lifetime_;  // last: idle answers check it
};

} // namespace vantora
