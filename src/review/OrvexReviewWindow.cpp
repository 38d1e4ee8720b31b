/*
 * Runs the review bar over the canvas, with its popovers, status line, frame pair and review
 * sheet, from one shared state: whether a task runs, a proposal waits or a fix is applied, and
 * which two frames are paired. Selection changes enter through selectionUpdated, which leaves the
 * pair alone while a task, proposal or applied fix holds it. Long work goes through launch, whose
 * completion callback turns failures into status text and frees the window for the next task. The
 * two sessions report back through observer callbacks, and updateButtons recomputes the controls,
 * so it has to run after a state change.
 */
#include "review/OrvexReviewWindow.hpp"

#include "agents/CodexConnectionStore.hpp"
#include "canvas/ReviewCanvas.hpp"
#include <gtkmm/overlay.h>
#include "look/ToastView.hpp"
#include "look/VTGlassEffectContainerView.hpp"
#include "look/VTTheme.hpp"
#include "model/AgentProvider.hpp"
#include "model/FrameKind.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/ui/Sheets.hpp"
#include "platform/ui/StyleSheet.hpp"
#include "platform/ui/Symbols.hpp"
#include "review/OrvexDemoServer.hpp"
#include "review/OrvexWorkspace.hpp"

#include <gio/gio.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/grid.h>
#include <gtkmm/image.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textbuffer.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace vantora {

namespace {

// The named colours are not defined here, so another style sheet on the display has to supply
// them. Zero minimum sizes and padding leave the button sizes to the size requests made in code,
// such as 40 by 40 for icons. The vt-review-bar class sits on the inner box, not on the bar
// itself, so buttons inside the popovers, which are parented to the bar, are not matched by these
// button rules.
constexpr const char* barCSS = R"CSS(
.vt-review-bar { background: @vt_bg2; border-radius: 14px; padding: 6px 8px; border: 1px solid @vt_border2; }
.vt-review-bar button { min-width: 0; min-height: 0; padding: 0; border: none; box-shadow: none;
                        background: transparent; color: @vt_text; }
.vt-review-bar button:hover { background: alpha(@vt_text, 0.08); }
.vt-review-bar button:disabled { color: alpha(@vt_text, 0.35); }
.vt-review-bar button.vt-review-compare { background: alpha(@vt_text, 0.10); border-radius: 10px; font-size: 13px; font-weight: 600; }
.vt-review-row-title { font-size: 12px; font-weight: 600; color: @vt_text; }
.vt-review-row-detail { font-size: 12px; color: @vt_text2; }
.vt-review-status { font-size: 13px; }
.vt-review-output { font-family: monospace; font-size: 12px; }
)CSS";

// The flag takes the result of the attempt, so a failed installation is tried again when the next
// window is built, while a successful one is not repeated.
void installCSS() {
    static bool installed = false;
    if (!installed) installed = StyleSheet::addToDefaultDisplay(barCSS, 1);
}

void setAccessibleLabel(Gtk::Widget& widget, const std::string& label) {
    // The GTK call reads property and value pairs from a variable argument list, which has to end
    // in -1.
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
}

// The review bar: once its buttons are laid out, and before its popovers are placed again, it
// lets the window point the status popover at where the status button now is.
class ReviewBar final : public VTGlassEffectContainerView {
public:
    explicit ReviewBar(std::function<void()> buttonsPlaced) : buttonsPlaced_(std::move(buttonsPlaced)) {}

protected:
    void childAllocated() override { buttonsPlaced_(); }

private:
    std::function<void()> buttonsPlaced_;
};

} // namespace

// The canvas's live pages for the sessions: each frame's web view, pictured by the window's
// capture service. Every operation holds the service until it ends, whatever happens to the
// window meanwhile.
class OrvexReviewWindow::FramePages final : public OrvexPages {
public:
    FramePages(ReviewCanvas* canvas, std::shared_ptr<OrvexCaptureService> capture) : canvas_(canvas), capture_(std::move(capture)) {}

    // Asks without throwing, unlike the operations below, which go through page() and fail when
    // the frame has no web view.
    bool isLoaded(const std::string& frameID) const override { return view(frameID) != nullptr; }
    Task<void> waitForViewport(const std::string& frameID, CancellationToken token) override {
        return OrvexCaptureService::waitForViewport(page(frameID), std::move(token));
    }
    // This wrapper is not a coroutine itself, so page() runs at the call: a closed frame throws
    // here, before a task exists.
    Task<OrvexCapture> capture(const std::string& frameID, CancellationToken token) override {
        return capture(capture_, page(frameID), std::move(token));
    }
    Task<OrvexCapture> snapshot(const std::string& frameID, CancellationToken token) override {
        return snapshot(capture_, page(frameID), std::move(token));
    }
    Task<void> reload(const std::string& frameID, CancellationToken token) override {
        return reload(capture_, page(frameID), std::move(token));
    }
    Task<std::optional<std::string>> evaluate(const std::string& frameID, std::string script) override {
        return OrvexCaptureService::evaluateInPage(page(frameID), std::move(script));
    }
    void reloadProject() override {
        if (canvas_) canvas_->reloadProjectVantora();
    }

private:
    // Without a canvas no frame has a web view, so each page operation then fails just as it does
    // for a closed frame.
    WebKitWebView* view(const std::string& frameID) const { return canvas_ ? canvas_->frameWebView(frameID) : nullptr; }
    // A page goes with its frame, which may be deleted while a step waits: pages are looked up
    // for each operation, never kept.
    WebKitWebView* page(const std::string& frameID) const {
        WebKitWebView* webView = view(frameID);
        if (!webView) throw OrvexFailure("Implementation frame was closed.");
        return webView;
    }
    // Static, with the service passed by value: the coroutine frame then holds its own share of
    // the service. A member coroutine would hold only `this`, which dies with the window while a
    // capture may still be waiting.
    static Task<OrvexCapture> capture(std::shared_ptr<OrvexCaptureService> service, WebKitWebView* webView, CancellationToken token) {
        co_return co_await service->capture(webView, std::move(token));
    }
    static Task<OrvexCapture> snapshot(std::shared_ptr<OrvexCaptureService> service, WebKitWebView* webView, CancellationToken token) {
        co_return co_await service->snapshot(webView, std::move(token));
    }
    static Task<void> reload(std::shared_ptr<OrvexCaptureService> service, WebKitWebView* webView, CancellationToken token) {
        co_await service->reload(webView, std::move(token));
    }

    ReviewCanvas* canvas_;  // borrowed; outlives the window
    std::shared_ptr<OrvexCaptureService> capture_;
};

std::optional<std::string> OrvexFramePicker::selectedID() const {
    // Nothing is returned when nothing is selected or when the index lies past the end of the
    // list. The result can also be empty for a valid index, because an item's own id is optional.
    if (!selected || *selected >= items.size()) return std::nullopt;
    return items[*selected].id;
}

OrvexReviewWindow::OrvexReviewWindow(OrvexReviewHost host, std::weak_ptr<VantoraDocument> project)
    : host_(std::move(host)),
      project_(std::move(project)),
      pages_(std::make_unique<FramePages>(host_.canvas, capture_)),
      compare_(project_, *pages_, sessionObserver()),
      commentFix_(project_, *pages_, sessionObserver()) {
    // These labels are written directly because the buttons do not exist yet. The first
    // updateButtons call below copies the status text to the status button.
    folderLabel_.set_text("Not selected");
    connectionLabel_.set_text("Connect your signed-in " + AgentProvider::current().name() + ". No API key needed.");
    statusLabel_.set_text("Choose two frames and a source folder, or open the sample project.");
    statusLabel_.set_wrap(true);
    // The order matters: updateButtons dereferences the buttons that buildUI makes, and the
    // observer callbacks already handed to the sessions lead to the same code.
    buildUI();
    refreshFrames();
    updateButtons();
    auto alive = lifetime_.weak();
    connectionObserver_ = NotificationCenter::defaultCenter().observe(CodexConnectionStore::changed, [this, alive] {
        if (alive) refreshCodexConnection();
    });
    // The subscription only announces later changes, so the present connection state is read once
    // here. In the same way, selectionUpdated picks up frames that were selected before this
    // window existed.
    refreshCodexConnection();
    selectionUpdated();
}

OrvexReviewWindow::~OrvexReviewWindow() {
    // After an earlier shutdown() much of this is a no-op: the server is gone, the popovers may
    // have no parent and barAdded_ is false, so the bar is not removed twice.
    if (taskCancel_) taskCancel_->cancel();
    if (server_) server_->stop();
    // A popover attached with set_parent is not a managed child, so it has to be unparented by
    // hand before the bar goes away; GTK complains about a widget that is finalized with children
    // left.
    if (statusPopover_.get_parent()) statusPopover_.unparent();
    if (setupPopover_.get_parent()) setupPopover_.unparent();
    if (barAdded_ && host_.canvas && bar_ && bar_->get_parent()) host_.canvas->reviewOverlay().remove_overlay(*bar_);
}

// --- The bar ---------------------------------------------------------------------------------

void OrvexReviewWindow::setIcon(Gtk::Button& button, const char* symbol, const std::string& description) {
    auto* image = Gtk::make_managed<Gtk::Image>();
    const auto display = Gdk::Display::get_default();
    // A missing display, an unknown symbol and a failed load all end in the same placeholder, so
    // the button is not left blank.
    if (!display || !Symbols::isAvailable(symbol, display) || !Symbols::setImage(*image, symbol, 15)) {
        Symbols::setImage(*image, "square.dashed", 15);
    }
    gtk_accessible_update_property(GTK_ACCESSIBLE(image->gobj()), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                   description.c_str(), -1);
    // Setting the child replaces the previous image, which is why updateButtons can call this on
    // each state change without icons piling up.
    button.set_child(*image);
}

Gtk::Button* OrvexReviewWindow::iconButton(const char* symbol, const std::string& label, const char* identifier,
                                           std::function<void()> action) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    // The identifier becomes the widget name, by which the button can be found in the widget tree
    // or matched in CSS. It is separate from the label, which is what the user reads.
    button->set_name(identifier);
    setIcon(*button, symbol, label);
    button->set_tooltip_text(label);
    setAccessibleLabel(*button, label);
    button->set_size_request(40, 40);
    // A click leaves the keyboard focus where it was, for example in the canvas.
    button->set_focus_on_click(false);
    button->signal_clicked().connect(std::move(action));
    return button;
}

void OrvexReviewWindow::buildUI() {
    installCSS();
    bar_ = std::make_unique<ReviewBar>([this] { pointStatusPopover(); });
    bar_->setSpacing(8);
    bar_->set_name("orvexBar");
    bar_->set_halign(Gtk::Align::CENTER);
    bar_->set_valign(Gtk::Align::END);
    bar_->set_margin_bottom(84);
    bar_->set_visible(false);
    stack_.add_css_class("vt-review-bar");
    stack_.set_valign(Gtk::Align::CENTER);

    auto alive = lifetime_.weak();
    // Turns a member function into a click handler that does nothing once the window is gone, so a
    // signal delivered late cannot reach a destroyed object.
    auto act = [this, alive](void (OrvexReviewWindow::*method)()) {
        return [this, alive, method] {
            if (alive) (this->*method)();
        };
    };
    analyzeButton_ = Gtk::make_managed<Gtk::Button>("Compare");
    analyzeButton_->set_name("orvexAnalyze");
    analyzeButton_->add_css_class("vt-review-compare");
    analyzeButton_->set_size_request(104, 40);
    analyzeButton_->signal_clicked().connect(act(&OrvexReviewWindow::analyze));
    swapButton_ = iconButton("arrow.left.arrow.right", "Swap reference", "orvexSwap", act(&OrvexReviewWindow::swapPair));
    reviewButton_ = iconButton("doc.text.magnifyingglass", "Review proposed fix", "orvexReviewFix", act(&OrvexReviewWindow::showReview));
    undoButton_ = iconButton("arrow.uturn.backward", "Undo fix", "orvexUndo", act(&OrvexReviewWindow::undo));
    cancelButton_ = iconButton("xmark", "Cancel", "orvexCancel", act(&OrvexReviewWindow::cancel));
    statusButton_ = iconButton("info", "Comparison status", "orvexStatusDetails", act(&OrvexReviewWindow::showStatus));
    setupButton_ = iconButton("gearshape", "Comparison settings", "orvexSetup", act(&OrvexReviewWindow::showSetup));
    for (Gtk::Button* button : {analyzeButton_, swapButton_, reviewButton_, undoButton_, cancelButton_, statusButton_, setupButton_}) {
        stack_.append(*button);
    }
    bar_->setContentView(&stack_);
    // Without a canvas the bar is still built, so the other methods can use its buttons, but it
    // has no parent and barAdded_ stays false.
    if (host_.canvas) {
        host_.canvas->reviewOverlay().add_overlay(*bar_);
        GtkWidget* canvas = GTK_WIDGET(host_.canvas->reviewOverlay().gobj());
        // add_overlay puts the bar last, which means topmost. When barBelow is a child of the same
        // overlay, the bar moves to the place right after it, so it is drawn just above that
        // widget and below the later ones. The parent check is needed because GTK accepts only a
        // sibling under the same parent here.
        if (host_.barBelow && gtk_widget_get_parent(host_.barBelow) == canvas)
            gtk_widget_insert_after(GTK_WIDGET(bar_->gobj()), canvas, host_.barBelow);
        barAdded_ = true;
    }

    // The status popover: the status line only.
    statusLabel_.set_name("orvexStatus");
    statusLabel_.add_css_class("vt-review-status");
    statusLabel_.set_size_request(300, -1);
    statusLabel_.set_max_width_chars(40);
    statusLabel_.set_xalign(0);
    statusLabel_.set_margin_top(16);
    statusLabel_.set_margin_bottom(16);
    statusLabel_.set_margin_start(18);
    statusLabel_.set_margin_end(18);
    // A plain line: a selectable one would take the popover's focus and draw a text cursor.
    statusLabel_.set_selectable(false);
    statusLabel_.set_focusable(false);
    statusPopover_.set_child(statusLabel_);
    statusPopover_.set_autohide(true);
    statusPopover_.set_position(Gtk::PositionType::TOP);
    // On the bar, pointing at the status button: the button follows the run state and hides
    // when a run ends without error, which would close the popover with it.
    statusPopover_.set_parent(*bar_);

    // The approve button of the review sheet.
    applyButton_.set_name("orvexApply");
    setIcon(applyButton_, "checkmark", "Apply reviewed fix");
    applyButton_.set_tooltip_text("Apply reviewed fix");
    setAccessibleLabel(applyButton_, "Apply reviewed fix");
    applyButton_.set_size_request(40, 40);
    applyButton_.signal_clicked().connect(act(&OrvexReviewWindow::approveFix));

    // The setup popover: four rows.
    auto* grid = Gtk::make_managed<Gtk::Grid>();
    grid->set_row_spacing(14);
    grid->set_column_spacing(14);
    grid->set_margin_top(18);
    grid->set_margin_bottom(18);
    grid->set_margin_start(18);
    grid->set_margin_end(18);
    auto rowTitle = [](const std::string& text) {
        auto* label = Gtk::make_managed<Gtk::Label>(text);
        label->add_css_class("vt-review-row-title");
        label->set_xalign(0);
        return label;
    };
    // Keeps long text from widening the popover. A maximum of 1 character makes the natural width
    // tiny, so the requested 260 pixels decide, and hexpand lets the label fill its column. A long
    // folder path is then cut in the middle, which keeps its start and its last part readable.
    auto detail = [](Gtk::Label& label) {
        label.add_css_class("vt-review-row-detail");
        label.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
        label.set_size_request(260, -1);
        label.set_max_width_chars(1);
        label.set_hexpand(true);
        label.set_xalign(0);
    };
    auto setupButton = [&](const char* title, const char* identifier, void (OrvexReviewWindow::*method)()) {
        auto* button = Gtk::make_managed<Gtk::Button>(title);
        button->set_name(identifier);
        button->set_halign(Gtk::Align::END);
        button->signal_clicked().connect(act(method));
        return button;
    };
    detail(connectionLabel_);
    detail(folderLabel_);
    auto* sampleText = Gtk::make_managed<Gtk::Label>("A ready-made page and reference to try Compare");
    detail(*sampleText);
    auto* evidenceText = Gtk::make_managed<Gtk::Label>("Screenshots, proposal and diff of the last run");
    detail(*evidenceText);
    auto* connect = setupButton("Settings…", "orvexConnect", &OrvexReviewWindow::connectCodex);
    auto* folder = setupButton("Choose…", "orvexFolder", &OrvexReviewWindow::chooseFolder);
    auto* sample = setupButton("Open", "orvexDemo", &OrvexReviewWindow::openSampleProject);
    logButton_.set_label("Show in Files");
    logButton_.set_name("orvexEvidence");
    logButton_.set_halign(Gtk::Align::END);
    logButton_.signal_clicked().connect(act(&OrvexReviewWindow::showEvidence));
    const std::array<std::tuple<const char*, Gtk::Widget*, Gtk::Widget*>, 4> rows{{
        {"Coding agent", &connectionLabel_, connect},
        {"Source folder", &folderLabel_, folder},
        {"Sample project", sampleText, sample},
        {"Run evidence", evidenceText, &logButton_},
    }};
    // The bound matches the size of the rows array; a fifth row needs both numbers changed.
    for (int row = 0; row < 4; ++row) {
        auto [title, middle, button] = rows[static_cast<std::size_t>(row)];
        grid->attach(*rowTitle(title), 0, row);
        grid->attach(*middle, 1, row);
        grid->attach(*button, 2, row);
    }
    setupPopover_.set_child(*grid);
    setupPopover_.set_autohide(true);
    setupPopover_.set_position(Gtk::PositionType::TOP);
    setupPopover_.set_parent(*bar_);
    // The buttons that updateButtons locks together during a run or while a fix is applied. The
    // evidence button is left out because it depends only on whether there are artifacts.
    controls_ = {connect, sample, folder, swapButton_};

    // The review text.
    output_.set_name("orvexReview");
    // The text view is a member and not part of the sheet, so a session can write the proposal
    // text before a sheet is opened, and the text outlasts the sheet.
    output_.set_editable(false);
    output_.set_cursor_visible(false);
    output_.set_monospace(true);
    output_.add_css_class("vt-review-output");
    output_.set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
    output_.set_left_margin(12);
    output_.set_right_margin(12);
    output_.set_top_margin(12);
    output_.set_bottom_margin(12);
}

std::string OrvexReviewWindow::reviewText() const { return output_.get_buffer()->get_text(); }

Gtk::Window* OrvexReviewWindow::projectWindow() const { return host_.window; }

WebKitWebView* OrvexReviewWindow::webViewFor(const std::string& frameID) const {
    // The same lookup as in FramePages, but a closed frame or a missing canvas gives null here
    // instead of an exception.
    if (!host_.canvas) return nullptr;
    return host_.canvas->frameWebView(frameID);
}

void OrvexReviewWindow::setStatus(const std::string& text) {
    // The same text goes to the popover, the tooltip and the accessible name, so the status can be
    // read without opening the popover.
    statusLabel_.set_text(text);
    if (statusButton_) {
        statusButton_->set_tooltip_text(text);
        setAccessibleLabel(*statusButton_, text);
    }
}

OrvexSessionObserver OrvexReviewWindow::sessionObserver() {
    // The sessions are members of this window and call back only from their own steps, which
    // stop once their session is gone: a plain `this` never outlives the window here.
    OrvexSessionObserver observer;
    observer.status = [this](const std::string& text) { setStatus(text); };
    observer.text = [this](const std::string& text) { showReviewText(text); };
    observer.changed = [this] { updateButtons(); };
    // A new run replaces the record of the previous one, so the evidence button opens the latest
    // run, whichever session started it.
    observer.runStarted = [this](const OrvexRunArtifacts& run) { artifacts_ = run; };
    observer.report = [this](const std::string& message, bool error) { reportFixStatus(message, error); };
    return observer;
}

void OrvexReviewWindow::showReviewText(const std::string& text) { output_.get_buffer()->set_text(text); }

// --- State -----------------------------------------------------------------------------------

void OrvexReviewWindow::launch(Operation operation) {
    // A request made during a run or after shutdown is dropped, not queued.
    if (running_ || shutDown_) return;
    hasError_ = false;
    // Set before spawn, because the operation may finish inside that call, and its completion
    // callback then has to find the flag set so that it can clear it.
    running_ = true;
    // The callback shares this source and compares it with taskCancel_ at the end, so that it
    // clears only the source of its own run.
    auto source = std::make_shared<CancellationSource>();
    taskCancel_ = source;
    auto alive = lifetime_.weak();
    spawn(operation(source->token()), [this, alive, source](std::exception_ptr failure) {
        if (!alive) return;
        if (failure) {
            bool cancelled = false;
            std::string message;
            // Rethrowing is the way to sort an exception_ptr by type. Handlers are tried in order,
            // so cancellation is caught first and is not counted as an error even if its type
            // derives from std::exception.
            try {
                std::rethrow_exception(failure);
            } catch (const CancelledError&) {
                cancelled = true;
            } catch (const std::exception& error) {
                message = error.what();
            } catch (...) {
                message = "The operation failed.";
            }
            if (cancelled) message = "Cancelled.";
            hasError_ = !cancelled;
            // The prefix tells the user that files did change. If a fix is written and the check
            // is then cancelled, the status reads "Applied, not verified. Cancelled." while the
            // run record gets only "Cancelled."
            const std::string line = (fixApplied() ? "Applied, not verified. " : "") + message;
            setStatus(line);
            if (artifacts_) artifacts_->event("stopped", message);
            if (commentFixFlowActive_) reportFixStatus(line, !cancelled);
        }
        if (taskCancel_ == source) taskCancel_.reset();
        running_ = false;
        // Has to come after running_ is cleared, since selectionUpdated returns early during a
        // run. It catches up with selection changes made meanwhile. updateButtons still follows,
        // because a waiting proposal or an applied fix makes selectionUpdated return early too.
        selectionUpdated();
        updateButtons();
    });
    // If the operation already finished inside spawn, its callback has brought the buttons up to
    // date and there is nothing left to show.
    if (running_) updateButtons();
}

void OrvexReviewWindow::updateButtons() {
    updateBarVisibility();
    const bool running = running_;
    const bool waits = patchWaits();
    const bool applied = fixApplied();
    const bool pair = selectedPair_.size() == 2;
    // A waiting proposal does not lock these; only a run or an applied fix does.
    for (Gtk::Button* control : controls_) control->set_sensitive(!running && !applied);
    // Compare needs a full pair and a clear field. With a proposal waiting it gives way to the
    // review button, and with a fix applied to the undo button.
    const bool compare = !running && pair && !applied && !waits;
    analyzeButton_->set_sensitive(compare);
    analyzeButton_->set_visible(compare);
    reviewButton_->set_visible(!running && waits);
    reviewButton_->set_sensitive(!running && waits);
    undoButton_->set_visible(!running && applied);
    undoButton_->set_sensitive(!running && applied);
    cancelButton_->set_visible(running || waits);
    const std::string agent = AgentProvider::current().name();
    // One button serves three cases: during a run it names the agent fix or the comparison, and
    // otherwise it offers to discard the waiting proposal, which matches the branches in cancel().
    const std::string cancelText = running ? (commentFixFlowActive_ ? "Cancel " + agent + " fix" : "Cancel comparison")
                                           : "Discard proposal";
    cancelButton_->set_tooltip_text(cancelText);
    setAccessibleLabel(*cancelButton_, cancelText);
    swapButton_->set_visible(pair && !running && !waits && !applied);
    applyButton_.set_sensitive(!running && waits && !applied);
    statusButton_->set_visible(running || waits || applied || hasError_);
    // The order sets the priority: a run hides an earlier error, and an error hides the applied
    // mark. A fix that was applied but failed its check therefore shows the exclamation mark, not
    // the checkmark.
    statusIcon_ = running ? "ellipsis" : hasError_ ? "exclamationmark" : applied ? "checkmark" : "text.bubble";
    setIcon(*statusButton_, statusIcon_.c_str(), "Comparison status");
    // Looks redundant, but it copies the label's text to the tooltip and accessible name, which is
    // how the text set directly in the constructor reaches the status button.
    setStatus(statusLabel_.get_text());
    logButton_.set_sensitive(artifacts_.has_value());
}

void OrvexReviewWindow::reportFixStatus(const std::string& message, bool error) {
    // Set before updateButtons, because this flag makes updateBarVisibility show the bar whatever
    // the selection is. Without it the message could land on a hidden bar and the popover would
    // not open.
    commentFixFlowActive_ = true;
    hasError_ = error;
    setStatus(message);
    updateButtons();
    if (host_.canvas) ToastView::show(message, host_.canvas->reviewOverlay(), 1.8);
    if (bar_->get_visible()) showStatus();
}

void OrvexReviewWindow::invalidate() {
    // Both sessions are told to discard, so callers need not know which one holds the proposal.
    // The comment-fix flag is not touched here; cancel() resets it after reading which kind of
    // proposal was waiting.
    compare_.discard();
    commentFix_.discard();
    output_.get_buffer()->set_text("");
    updateButtons();
}

void OrvexReviewWindow::refreshCodexConnection() {
    auto& store = CodexConnectionStore::shared();
    // During a check the client and the label stay as they were, and a later call brings them up
    // to date.
    if (store.isChecking()) return;
    jobs_.reset();
    // When no client can be made, jobs_ stays null and the label still shows the store's status,
    // so a missing connection does not stop the window from being built.
    try {
        jobs_ = store.makeClient();
    } catch (const std::exception&) {
        jobs_.reset();
    }
    connectionLabel_.set_text(store.status());
}

void OrvexReviewWindow::connectCodex() {
    setupPopover_.popdown();
    if (host_.showSettings) host_.showSettings();
}

// --- The pair ----------------------------------------------------------------------------------

namespace {

// Keeps the selection order: {A, B, C} gives {B, C}. Fewer than two ids come back unchanged, so
// callers have to check for a size of 2.
std::vector<std::string> lastTwo(const std::vector<std::string>& ids) {
    if (ids.size() <= 2) return ids;
    return {ids[ids.size() - 2], ids[ids.size() - 1]};
}

// Ignores order, so {A, B} equals {B, A}. That lets a swapped pair still match the canvas
// selection instead of being reset by it.
bool sameSet(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return a.size() == b.size() && std::set<std::string>(a.begin(), a.end()) == std::set<std::string>(b.begin(), b.end());
}

} // namespace

bool OrvexReviewWindow::containsControl(Point windowPoint) const {
    if (!bar_ || !bar_->get_visible() || !bar_->get_mapped() || !host_.window) return false;
    double x = 0, y = 0;
    // The translation fails when the two widgets share no common ancestor, and the point then
    // counts as outside.
    if (!host_.window->translate_coordinates(*bar_, windowPoint.x, windowPoint.y, x, y)) return false;
    // The far edges are excluded: on a bar 300 wide, x = 0 is inside and x = 300 is not.
    return x >= 0 && y >= 0 && x < bar_->get_width() && y < bar_->get_height();
}

void OrvexReviewWindow::setWorkspaceVisible(bool visible) {
    workspaceVisible_ = visible;
    updateBarVisibility();
}

void OrvexReviewWindow::updateBarVisibility() {
    if (!bar_) return;
    std::vector<std::string> selection = host_.canvas ? lastTwo(host_.canvas->selection().frameIDs()) : std::vector<std::string>{};
    // With a pair held, only that pair shows the bar. If a proposal waits for {A, B}, adding C to
    // the selection makes the last two {B, C} and hides the bar; selecting A and B again, in
    // either order, brings it back.
    bool shown = selection.size() == 2 && (selectedPair_.empty() || sameSet(selection, selectedPair_));
    // The order of these overrides matters: a hidden workspace beats an active comment fix, which
    // beats the selection, and shutdown beats them all.
    if (!workspaceVisible_) shown = false;
    else if (commentFixFlowActive_) shown = true;
    if (shutDown_) shown = false;
    bar_->set_visible(shown);
    if (!shown) {
        // The popovers are children of the bar and would have nothing to point at, so they close
        // with it.
        setupPopover_.popdown();
        statusPopover_.popdown();
    }
}

void OrvexReviewWindow::selectionUpdated() {
    // Runs before the early return so that the bar follows the selection even while the pair is
    // held. It also runs while the old pair is still stored, so moving to another pair normally
    // hides the bar for a moment and closes its open popovers.
    updateBarVisibility();
    if (running_ || patchWaits() || fixApplied()) return;
    std::vector<std::string> selection = host_.canvas ? lastTwo(host_.canvas->selection().frameIDs()) : std::vector<std::string>{};
    if (selection.size() == 2) {
        // Choosing the same two frames in another order changes nothing, which preserves a swap
        // made by the user.
        if (!sameSet(selection, selectedPair_)) {
            selectedPair_ = selection;
            if (auto doc = document()) {
                auto second = doc->workspace().frame(selectedPair_[1]);
                // Puts a picture first, as the reference: [page, picture] becomes [picture, page],
                // while [picture, page] stays. Only the second frame is tested, so two pictures
                // are reversed as well.
                if (second && showsPicture(frameKind(*second))) std::reverse(selectedPair_.begin(), selectedPair_.end());
            }
        }
        // The lists are rebuilt first, because select can only find frames that are already items.
        refreshFrames();
        select(referencePicker_, selectedPair_[0]);
        select(actualPicker_, selectedPair_[1]);
        updatePairLabel();
    } else {
        selectedPair_.clear();
    }
    // Needed a second time, now that selectedPair_ matches the new selection; the call at the top
    // compared it with the old pair.
    updateBarVisibility();
    updateButtons();
}

void OrvexReviewWindow::refreshFrames() {
    // The ids are remembered and not the positions, since added or deleted frames shift the items.
    const auto referenceID = referencePicker_.selectedID();
    const auto actualID = actualPicker_.selectedID();
    referencePicker_ = {};
    actualPicker_ = {};
    if (auto doc = document()) {
        for (const auto& frame : doc->workspace().frames()) {
            OrvexFramePicker::Item item{"#" + std::to_string(frame.num) + " " + frame.label, frame.id};
            referencePicker_.items.push_back(item);
            actualPicker_.items.push_back(item);
        }
    }
    auto restore = [](OrvexFramePicker& picker, const std::optional<std::string>& id) {
        if (picker.items.empty()) return;
        // An id that is no longer in the list leaves this default in place. An empty list never
        // gets here, so its selection stays empty.
        picker.selected = 0;  // the default selection: the first item
        if (id) select(picker, id);
    };
    restore(referencePicker_, referenceID);
    restore(actualPicker_, actualID);
    // With no earlier choice, the implementation starts on the second item, so the two pickers do
    // not both point at the first frame.
    if (!actualID && actualPicker_.items.size() > 1) actualPicker_.selected = 1;
}

void OrvexReviewWindow::select(OrvexFramePicker& picker, const std::optional<std::string>& id) {
    for (std::size_t i = 0; i < picker.items.size(); ++i) {
        const auto& item = picker.items[i].id;
        // An empty id matches an item without an id. When nothing matches, the loop ends and the
        // previous selection stands.
        if (id ? (item && *item == *id) : !item) {
            picker.selected = i;
            return;
        }
    }
}

std::string OrvexReviewWindow::pairText() const {
    // A frame may be deleted while its id is still in the pair, so the plain word "Frame" stands
    // in when the frame or the document is gone.
    auto name = [&](const std::string& id) -> std::string {
        if (auto doc = document()) {
            if (auto frame = doc->workspace().frame(id)) return frame->label;
        }
        return "Frame";
    };
    if (selectedPair_.size() != 2) return "";
    return "Reference: " + name(selectedPair_[0]) + " → Implementation: " + name(selectedPair_[1]);
}

void OrvexReviewWindow::updatePairLabel() {
    if (selectedPair_.size() != 2) return;
    const std::string pair = pairText();
    swapButton_->set_tooltip_text("Swap reference\n" + pair);
    analyzeButton_->set_tooltip_text(pair);
    reviewButton_->set_tooltip_text("Review proposed fix\n" + pair);
}

void OrvexReviewWindow::swapPair() {
    if (selectedPair_.size() != 2) return;
    // Only the stored order changes; the canvas selection is not touched, and the order-blind
    // comparison in selectionUpdated keeps the swap.
    std::reverse(selectedPair_.begin(), selectedPair_.end());
    select(referencePicker_, selectedPair_[0]);
    select(actualPicker_, selectedPair_[1]);
    updatePairLabel();
}

void OrvexReviewWindow::showStatus() {
    if (!bar_->get_visible()) return;
    // Pointed before it opens, because the button may have moved since the last time.
    pointStatusPopover();
    statusPopover_.popup();
}

void OrvexReviewWindow::pointStatusPopover() {
    // A button just shown has no size until the bar lays it out (the bar calls this again then);
    // a hidden one leaves the popover pointing where it was.
    graphene_rect_t bounds;
    if (!statusButton_ || !statusButton_->get_visible() || statusButton_->get_width() <= 0 ||
        !gtk_widget_compute_bounds(GTK_WIDGET(statusButton_->gobj()), GTK_WIDGET(bar_->gobj()), &bounds))
        return;
    // GTK takes whole pixels here, so an x of 10.6 becomes 11. Rounding also gives the comparison
    // below stable values.
    const GdkRectangle button{static_cast<int>(std::lround(bounds.origin.x)), static_cast<int>(std::lround(bounds.origin.y)),
                              static_cast<int>(std::lround(bounds.size.width)), static_cast<int>(std::lround(bounds.size.height))};
    GdkRectangle current;
    // The bar calls this on its layouts, so an unchanged rectangle is not set again. The getter
    // returns false while no rectangle is set, so the first valid one goes through.
    if (gtk_popover_get_pointing_to(statusPopover_.gobj(), &current) && gdk_rectangle_equal(&current, &button)) return;
    gtk_popover_set_pointing_to(statusPopover_.gobj(), &button);
}

void OrvexReviewWindow::showSetup() {
    if (!bar_->get_visible()) return;
    setupPopover_.popup();
}

// --- The review sheet --------------------------------------------------------------------------

void OrvexReviewWindow::showReview() {
    Gtk::Window* window = projectWindow();
    // Needs a parent window and a waiting proposal, and an already open sheet stays the only one.
    if (!window || reviewSheet_ || !patchWaits()) return;
    auto sheet = std::make_unique<Gtk::Window>();
    sheet->set_name("orvexReviewSheet");
    sheet->set_transient_for(*window);
    sheet->set_modal(true);
    // Without a close button the user leaves through Back, Apply or Escape. Those paths go through
    // closeReview, which takes the window's own widgets out of the sheet.
    sheet->set_deletable(false);
    sheet->set_default_size(660, 450);
    VTTheme::apply(*sheet);
    // The comment fix is asked first, as in approveFix, so the title and text describe the
    // proposal that Apply will write.
    const bool commentFix = commentFix_.patch().has_value();
    sheet->set_title(commentFix ? "Review " + AgentProvider::current().name() + " changes" : "Review proposed changes");
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    content->set_margin_top(18);
    content->set_margin_bottom(18);
    content->set_margin_start(18);
    content->set_margin_end(18);
    auto* description = Gtk::make_managed<Gtk::Label>(
        commentFix ? "Review every proposed change before writing to the project. Applying reloads the project frames; comments "
                     "remain open until you verify and resolve them."
                   : "Review these changes before writing to your source folder. Applying reloads the frame and checks the result.");
    description->set_wrap(true);
    description->set_xalign(0);
    description->set_max_width_chars(80);
    auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    // No horizontal scrolling is needed, since the text view wraps its lines.
    scroll->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroll->set_size_request(624, 320);
    if (output_.get_parent()) output_.unparent();
    scroll->set_child(output_);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    auto alive = lifetime_.weak();
    auto* back = iconButton("arrow.left", "Back to canvas", "orvexBack", [this, alive] {
        if (alive) closeReview();
    });
    row->append(*back);
    // A widget can have only one parent, so the button leaves its old row first. The cast relies
    // on the button being placed in a Box, as it is below.
    if (applyButton_.get_parent()) static_cast<Gtk::Box*>(applyButton_.get_parent())->remove(applyButton_);
    row->append(applyButton_);
    content->append(*description);
    content->append(*scroll);
    content->append(*row);
    sheet->set_child(*content);
    // Escape goes back to the canvas, as the back button does.
    auto keys = Gtk::EventControllerKey::create();
    // The final false connects the handler ahead of the default one, so returning true stops
    // Escape from being handled further.
    keys->signal_key_pressed().connect(
        [this, alive](guint key, guint, Gdk::ModifierType) {
            if (key != GDK_KEY_Escape || !alive) return false;
            closeReview();
            return true;
        },
        false);
    sheet->add_controller(keys);
    reviewSheet_ = std::move(sheet);
    updateButtons();
    reviewSheet_->present();
}

void OrvexReviewWindow::closeReview() {
    if (!reviewSheet_) return;
    // Moving the sheet out first makes reviewSheet_ null at once, so a repeated call returns early
    // and a new sheet could be opened.
    auto sheet = std::move(reviewSheet_);
    // The apply button and the text view belong to the window, not to the sheet, so both are
    // detached before the sheet goes. A text view scrolls by itself, so the ScrolledWindow is its
    // direct parent, with no viewport between.
    if (applyButton_.get_parent()) static_cast<Gtk::Box*>(applyButton_.get_parent())->remove(applyButton_);
    if (auto* scroll = dynamic_cast<Gtk::ScrolledWindow*>(output_.get_parent())) scroll->unset_child();
    sheet->unset_child();
    sheet->hide();
    // Destroyed in a later turn: a click on its own button may still be running.
    auto* raw = sheet.release();
    // The callback holds only the raw pointer and does not touch `this`, so it still frees the
    // sheet if the window is destroyed first.
    Clock::current().schedule(std::chrono::milliseconds(0), [raw] { delete raw; });
}

void OrvexReviewWindow::approveFix() {
    // The sheet goes first, so that a confirmation is not stacked on top of it. Closing it does
    // not discard the proposal.
    closeReview();
    if (!commentFix_.patch()) {
        apply();
        return;
    }
    // Edits to build configuration need a second confirmation. A fix without such edits is applied
    // straight away, with false saying that none was confirmed.
    const auto config = commentFix_.patch()->configEntries();
    if (config.empty()) {
        applyCommentFix(false);
        return;
    }
    std::string paths;
    // The separator goes in front of every path but the first, so a.json and b.json give "a.json,
    // b.json".
    for (const auto& entry : config) paths += (paths.empty() ? "" : ", ") + entry.path;
    AlertSpec spec;
    spec.style = AlertStyle::warning;
    spec.messageText = "Apply Changes to Build Configuration?";
    spec.informativeText = "This fix edits " + paths +
                           ". These files can run code when the project installs dependencies or builds. Apply only if you "
                           "reviewed and expect these changes.";
    spec.buttons = {AlertButton{"Apply All Changes"}, AlertButton{"Cancel"}};
    auto alive = lifetime_.weak();
    Sheets::shared().beginSheetOrModal(projectWindow(), std::move(spec), [this, alive](AlertResponse response) {
        // Only the first button applies the fix. After any other answer the proposal still waits
        // and can be reviewed again.
        if (alive && response == alertFirstButtonReturn) applyCommentFix(true);
    });
}

// --- Cancel, shut-down, evidence -------------------------------------------------------------

void OrvexReviewWindow::cancel() {
    if (!running_ && patchWaits()) {
        // Read before invalidate(), which discards the patch this test looks at.
        const bool commentFix = commentFix_.patch().has_value();
        invalidate();
        // Lets the bar follow the frame pair again. The buttons are refreshed once more below,
        // because the refresh inside invalidate() still saw the old flag.
        if (commentFix) commentFixFlowActive_ = false;
        setStatus("Proposal discarded. No source files changed.");
        if (artifacts_) artifacts_->event("discarded", "");
        updateButtons();
        return;
    }
    // The running step ends at its next wait; a job it runs is cancelled on the connector.
    if (taskCancel_) taskCancel_->cancel();
}

void OrvexReviewWindow::shutdown() {
    if (shutDown_) return;
    // Comes first, while the bar and canvas are still in place, because discarding a waiting
    // proposal updates the buttons. A running task is only asked to stop, and its callback may
    // still arrive later.
    cancel();
    closeReview();
    setupPopover_.popdown();
    statusPopover_.popdown();
    // From here launch refuses new work and updateBarVisibility keeps the bar hidden, even if the
    // ending task refreshes the buttons.
    shutDown_ = true;
    if (barAdded_ && host_.canvas && bar_->get_parent()) {
        if (statusPopover_.get_parent()) statusPopover_.unparent();
        if (setupPopover_.get_parent()) setupPopover_.unparent();
        // Takes the bar off the canvas but does not destroy it, so a late callback can still use
        // its buttons. Clearing barAdded_ tells the destructor that this part is done.
        host_.canvas->reviewOverlay().remove_overlay(*bar_);
        barAdded_ = false;
    }
    if (server_) {
        server_->stop();
        server_.reset();
    }
}

void OrvexReviewWindow::showEvidence() {
    if (!artifacts_) return;
    GFile* folder = g_file_new_for_path(artifacts_->url().c_str());
    // GIO builds the URI and escapes it, so a space in the folder name becomes %20. Both the
    // string and the GFile belong to the caller and are released below.
    char* uri = g_file_get_uri(folder);
    g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
    g_free(uri);
    g_object_unref(folder);
}

} // namespace vantora
