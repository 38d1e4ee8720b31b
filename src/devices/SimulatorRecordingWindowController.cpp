/*
 * Runs the window in which a user drives a device and collects the actions as recipe steps. Input
 * from the preview, the text entry and the buttons goes to the session as coroutines started with
 * `spawn`; the session reports back through `onChange`, and `render` redraws the controls from its
 * state. `task_` holds the cancellation source of the latest operation, so closing the window
 * silences a result that arrives late. `finished_` and `closed_` keep delivery and closing to one
 * pass each. `start` makes the controller own itself, and `windowWillClose` ends that ownership.
 */
#include "devices/SimulatorRecordingWindowController.hpp"

#include "devices/CaptureErrors.hpp"
#include "devices/SimulatorCapture.hpp"
#include "devices/SimulatorRecordingSession.hpp"
#include "look/VTTheme.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "platform/UnicodeText.hpp"
#include "platform/ui/StyleSheet.hpp"

#include <giomm/application.h>
#include <gtkmm/application.h>
#include <gtkmm/eventcontrollerkey.h>

namespace vantora {

namespace {

void installRecorderStyle() {
    // The flag takes the result of the call, so a failed attempt is tried again by the next
    // window, while a success is not repeated.
    static bool installed = false;
    if (!installed) installed = StyleSheet::addToDefaultDisplay(".vt-recorder-small { font-size: 12px; }", 1);
}

} // namespace

// The callbacks need a weak pointer to the controller, which cannot be had inside its constructor,
// so they are connected here. A strong capture would form a cycle: the controller owns the session
// and the preview, and these own the callbacks.
std::shared_ptr<SimulatorRecordingWindowController> SimulatorRecordingWindowController::make(
    SimulatorCaptureRecipe recipe, SimulatorCapture& service, Completion complete) {
    std::shared_ptr<SimulatorRecordingWindowController> controller(
        new SimulatorRecordingWindowController(std::move(recipe), service, std::move(complete)));
    const std::weak_ptr<SimulatorRecordingWindowController> weak = controller;
    controller->preview_.onAction = [weak](const SimulatorRecordingAction& action) {
        if (auto self = weak.lock()) self->perform(action);
    };
    controller->session_->onChange = [weak] {
        if (auto self = weak.lock()) self->render();
    };
    controller->render();
    return controller;
}

SimulatorRecordingWindowController::SimulatorRecordingWindowController(SimulatorCaptureRecipe recipe,
                                                                       SimulatorCapture& service, Completion complete)
    : complete_(std::move(complete)) {
    // Copied out first, because the next line moves the recipe into the session.
    const std::string deviceName = recipe.deviceName;
    session_ = SimulatorRecordingSession::make(std::move(recipe), service, SimulatorRecordingSession::Mode::recording);
    build(deviceName);
}

SimulatorRecordingWindowController::~SimulatorRecordingWindowController() {
    if (session_) session_->onChange = nullptr;
    // After a normal close `windowWillClose` has already cancelled both; this covers a controller
    // released while still open or before it was shown.
    if (!closed_) {
        // Let go without being closed: the runner stops all the same.
        if (task_) task_->cancel();
        if (session_) session_->cancel("recorder released");
    }
    // `column_` is a member declared after `window_`, so it is destroyed first; detaching it keeps
    // the window from still holding it at that point.
    window_.unset_child();
}

void SimulatorRecordingWindowController::build(const std::string& deviceName) {
    installRecorderStyle();
    window_.set_name("capture.recorder");
    window_.set_title("Record Actions \u00b7 " + deviceName);
    window_.set_default_size(780, 760);
    window_.set_size_request(640, 580);
    window_.set_resizable(true);
    // Closing only hides the window, because `window_` is a member and must stay usable until the
    // controller itself is released.
    window_.set_hide_on_close(true);
    VTTheme::apply(window_);

    column_.set_margin(16);
    instruction_.set_text(instructionText);
    instruction_.set_wrap(true);
    instruction_.set_xalign(0);
    instruction_.add_css_class("dim-label");
    instruction_.add_css_class("vt-recorder-small");
    column_.append(instruction_);

    actions_.set_name("capture.recorder.actions");
    actions_.set_editable(false);
    actions_.set_cursor_visible(false);
    actions_.set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
    actions_.set_left_margin(8);
    actions_.set_right_margin(8);
    actions_.set_top_margin(8);
    actions_.set_bottom_margin(8);
    actions_.add_css_class("vt-recorder-small");
    gtk_accessible_update_property(GTK_ACCESSIBLE(actions_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, "Recorded actions", -1);
    actionsScroll_.set_child(actions_);
    actionsScroll_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    actionsScroll_.set_has_frame(true);
    actionsScroll_.set_size_request(220, -1);
    actionsScroll_.set_hexpand(false);
    screenRow_.append(preview_);
    screenRow_.append(actionsScroll_);
    screenRow_.set_size_request(-1, 350);
    screenRow_.set_vexpand(true);
    column_.append(screenRow_);

    textInput_.set_name("capture.recorder.text");
    textInput_.set_placeholder_text("Text for the selected field (avoid secrets)");
    gtk_accessible_update_property(GTK_ACCESSIBLE(textInput_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, "Text to record", -1);
    textInput_.set_size_request(320, -1);
    textInput_.set_hexpand(true);
    textRow_.append(textInput_);
    textRow_.append(sendTextButton_);
    column_.append(textRow_);

    status_.set_name("capture.recorder.status");
    status_.set_text("Preparing recorder\u2026");
    status_.set_wrap(true);
    status_.set_xalign(0);
    column_.append(status_);

    spacer_.set_hexpand(true);
    useButton_.add_css_class("suggested-action");
    buttonRow_.append(refreshButton_);
    buttonRow_.append(spacer_);
    buttonRow_.append(cancelButton_);
    buttonRow_.append(useButton_);
    column_.append(buttonRow_);
    window_.set_child(column_);

    // Capturing plain `this` is enough for these handlers: the widgets are members and do not
    // outlive the controller.
    textInput_.signal_activate().connect([this] { sendText(); });
    sendTextButton_.signal_clicked().connect([this] { sendText(); });
    refreshButton_.signal_clicked().connect([this] { refresh(); });
    useButton_.signal_clicked().connect([this] { useRecording(); });
    cancelButton_.signal_clicked().connect([this] { cancelRecording(); });
    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [this](guint keyval, guint, Gdk::ModifierType) {
            if (keyval != GDK_KEY_Escape) return false;
            cancelRecording();
            return true;
        },
        false);
    window_.add_controller(keys);
    // Connected ahead of the default handler (the `false` below). With hide-on-close that handler
    // reports the request as handled, which ends the emission, so a handler placed after it would
    // not run.
    window_.signal_close_request().connect(
        [this] {
            windowWillClose();
            return false;  // hidden (hide-on-close); the controller goes in a later turn
        },
        false);
}

// A typing step shows only the length of its value, counted in graphemes: "e" plus a combining
// accent is 1 character, and an empty value still gives "(0 characters)". Other steps append their
// value, or show the title alone when it is empty.
std::string SimulatorRecordingWindowController::actionsText(const std::vector<SimulatorCaptureStep>& steps) {
    std::string text;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const SimulatorCaptureStep& step = steps[i];
        if (i) text += "\n\n";
        text += std::to_string(i + 1) + ". " + std::string(SimulatorCaptureStep::title(step.action));
        if (step.action == SimulatorCaptureStep::Action::type) {
            text += " (" + std::to_string(graphemeCount(step.value)) + " characters)";
        } else if (!step.value.empty()) {
            text += " \u00b7 " + step.value;
        }
    }
    return text;
}

std::string SimulatorRecordingWindowController::actionsShown() const {
    auto buffer = const_cast<Gtk::TextView&>(actions_).get_buffer();
    return buffer->get_text();
}

// Takes everything from the session, so it can run at any time and in any number. It also
// overwrites the status label, so an error text has to be set after it.
void SimulatorRecordingWindowController::render() {
    const auto& snapshot = session_->snapshot();
    preview_.setImage(snapshot ? std::optional<SimulatorCapturedImage>(snapshot->image) : std::nullopt);
    const bool ready = session_->phase() == SimulatorRecordingSession::Phase::ready;
    preview_.enabled = ready;
    textInput_.set_sensitive(ready);
    sendTextButton_.set_sensitive(ready);
    refreshButton_.set_sensitive(ready);
    // Needs at least one recorded step besides the ready phase.
    useButton_.set_sensitive(ready && !session_->steps().empty());
    status_.set_text(session_->status());
    const std::string list = actionsText(session_->steps());
    // Setting the text replaces the whole buffer and drops the user's selection, so it is done
    // only when the list differs from what is displayed.
    if (actionsShown() != list) actions_.get_buffer()->set_text(list);
}

void SimulatorRecordingWindowController::start(Gtk::Window* parent) {
    // From here the controller owns itself; without the release in `windowWillClose` it would not
    // be freed.
    keepAlive_ = shared_from_this();
    if (parent) window_.set_transient_for(*parent);
    if (auto app = std::dynamic_pointer_cast<Gtk::Application>(Gio::Application::get_default())) {
        if (!window_.get_application()) app->add_window(window_);
    }
    window_.present();
    task_ = std::make_shared<CancellationSource>();
    const CancellationToken token = task_->token();
    const std::weak_ptr<SimulatorRecordingWindowController> weak = shared_from_this();
    spawn(session_->start(), [weak, token](std::exception_ptr error) {
        auto self = weak.lock();
        // A cancelled token means the window was closed meanwhile, so its error is no longer
        // shown.
        if (!self || token.isCancelled() || !error) return;
        // Render first: it puts the session's status in the label, which the error then replaces.
        self->render();
        self->status_.set_text(captureErrorDescription(error));
    });
}

void SimulatorRecordingWindowController::perform(SimulatorRecordingAction action) {
    if (session_->phase() != SimulatorRecordingSession::Phase::ready) return;
    // Read before the action is moved into the session.
    const bool typed = action.kind() == SimulatorRecordingAction::Kind::type;
    task_ = std::make_shared<CancellationSource>();
    const CancellationToken token = task_->token();
    const std::weak_ptr<SimulatorRecordingWindowController> weak = shared_from_this();
    spawn(session_->perform(std::move(action)), [weak, token, typed](std::exception_ptr error) {
        auto self = weak.lock();
        if (!self || token.isCancelled()) return;
        if (error) self->status_.set_text(captureErrorDescription(error));
        else if (typed) self->textInput_.set_text("");
    });
}

void SimulatorRecordingWindowController::sendText() { perform(SimulatorRecordingAction::type(textInput_.get_text())); }

void SimulatorRecordingWindowController::refresh() { perform(SimulatorRecordingAction::refresh()); }

// Finishes the session, hands its recipe to the caller and then closes the window. If finishing
// fails, the window stays open with the error and nothing is delivered.
void SimulatorRecordingWindowController::useRecording() {
    if (session_->phase() != SimulatorRecordingSession::Phase::ready) return;
    task_ = std::make_shared<CancellationSource>();
    const CancellationToken token = task_->token();
    const std::weak_ptr<SimulatorRecordingWindowController> weak = shared_from_this();
    spawn(session_->finish(), [weak, token](std::optional<SimulatorCaptureRecipe> recipe, std::exception_ptr error) {
        auto self = weak.lock();
        if (!self || token.isCancelled()) return;
        if (error) {
            self->status_.set_text(captureErrorDescription(error));
            return;
        }
        if (self->finished_) return;
        // Delivery has to come before the close: `close` leads to `windowWillClose`, which
        // delivers an empty result while `finished_` is still false.
        self->deliver(std::move(recipe));
        self->window_.unset_transient_for();
        self->window_.close();
    });
}

// Goes through the close request, so Cancel, Escape and the window's close button share the
// teardown in `windowWillClose`.
void SimulatorRecordingWindowController::cancelRecording() { window_.close(); }

void SimulatorRecordingWindowController::deliver(std::optional<SimulatorCaptureRecipe> recipe) {
    // Set before the callback runs, so a callback that closes the window does not cause a second
    // delivery.
    finished_ = true;
    if (complete_) complete_(std::move(recipe));
}

void SimulatorRecordingWindowController::windowWillClose() {
    if (closed_) return;
    closed_ = true;
    // Cancelled ahead of the session, so that errors caused by stopping it are ignored by the
    // pending callbacks.
    if (task_) task_->cancel();
    session_->cancel("window closed");
    if (!finished_) deliver(std::nullopt);
    // The controller (and its window) go once this turn of the main loop is over.
    if (keepAlive_) {
        // Dropping the last reference right here could destroy the window inside its own close
        // handler. The idle callback takes over the reference and releases it later; `mutable` is
        // what allows the reset.
        auto last = std::move(keepAlive_);
        postToMainContextWhenIdle([last]() mutable { last.reset(); });
    }
}

} // namespace vantora
