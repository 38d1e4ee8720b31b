#pragma once
// The visual review of one project window: the bar over the canvas (Compare, swap, review,
// undo, cancel, status, set-up), its two popovers and the review sheet; the Compare flow with
// its finding pins, applying, verifying and undoing a reviewed CSS fix; Fix with agent for the
// open comments with its evidence; the fix source folder; and the sample project.
//
// It runs at most one long operation at a time (`launch`), as one task on the main thread;
// cancelling it (`cancel`, `shutdown`) ends the task at its next await and the agent's job on
// the connector. Source files are only written by the patch services, each file replaced
// atomically, so a cancelled or shut-down run never leaves a half-written file. Every store
// change is an ordinary store operation, recorded by the document with its undo step.
//
// The owner (the project window controller) makes this object on first use and keeps it for the
// rest of the window's life, calls shutdown() before it lets go, hands in its canvas and window,
// which outlive it, and tells it of every change of the canvas's frame selection
// (selectionUpdated).

#include "platform/Geometry.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/Task.hpp"
#include "review/CodexCommentFixSession.hpp"
#include "review/OrvexCapture.hpp"
#include "review/OrvexCompareSession.hpp"
#include "review/OrvexRecords.hpp"
#include "review/OrvexRunArtifacts.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/popover.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace vantora {

struct AnnotationModel;
struct FrameModel;
class ReviewCanvas;
class AgentJobs;
class OrvexDemoServer;
class OrvexWorkspace;
class VantoraDocument;
class VTGlassEffectContainerView;

// What the review window needs of its project window.
struct OrvexReviewHost {
    ReviewCanvas* canvas = nullptr;        // borrowed; outlives the review window
    Gtk::Window* window = nullptr;        // borrowed; the project window
    std::function<void()> showSettings;   // opens the application settings
    GtkWidget* barBelow = nullptr;        // the canvas overlay the bar stands right above (none: topmost)
};

// A frame picker the bar does not show: one item per frame (title "#<num> <label>", the frame
// id as its value) and a selected item.
struct OrvexFramePicker {
    struct Item {
        std::string title;
        std::optional<std::string> id;
    };
    std::vector<Item> items;
    std::optional<std::size_t> selected;

    std::optional<std::string> selectedID() const;
};

class OrvexReviewWindow {
public:
    OrvexReviewWindow(OrvexReviewHost host, std::weak_ptr<VantoraDocument> project);
    ~OrvexReviewWindow();
    OrvexReviewWindow(const OrvexReviewWindow&) = delete;
    OrvexReviewWindow& operator=(const OrvexReviewWindow&) = delete;

    // --- The window's hooks ----------------------------------------------------------------
    // Whether a window point lies on the shown review bar.
    bool containsControl(Point windowPoint) const;
    void setWorkspaceVisible(bool visible);
    bool isWorkspaceVisible() const { return workspaceVisible_; }
    void fixOpenComments();
    void openSampleProject();
    void shutdown();
    bool isShutDown() const { return shutDown_; }

    // --- Actions of the bar, its popovers and the sheet -------------------------------------
    void analyze();
    void swapPair();
    void showReview();
    void closeReview();
    void approveFix();
    void undo();
    void cancel();
    void showStatus();
    // Points the status popover at the status button, once the button is laid out.
    void pointStatusPopover();
    void showSetup();
    void connectCodex();
    void chooseFolder();
    void showEvidence();

    // --- State --------------------------------------------------------------------------------
    using Operation = std::function<Task<void>(CancellationToken)>;
    // Starts `operation` as the window's one task unless a task runs.
    void launch(Operation operation);
    void updateButtons();
    void reportFixStatus(const std::string& message, bool error);
    void invalidate();
    void refreshCodexConnection();
    void selectionUpdated();
    void refreshFrames();
    void updatePairLabel();
    void updateBarVisibility();

    bool isRunning() const { return running_; }
    bool patchWaits() const { return compare_.patch().has_value() || commentFix_.patch().has_value(); }
    bool fixApplied() const { return compare_.service().applied().has_value() || commentFix_.service().applied().has_value(); }
    bool hasError() const { return hasError_; }
    bool commentFixFlowActive() const { return commentFixFlowActive_; }
    std::string statusText() const { return statusLabel_.get_text(); }
    std::string folderText() const { return folderLabel_.get_text(); }
    std::string reviewText() const;
    const std::vector<std::string>& selectedPair() const { return selectedPair_; }
    const std::optional<std::filesystem::path>& demoRoot() const { return demoRoot_; }
    const std::shared_ptr<OrvexWorkspace>& workspace() const { return workspace_; }
    const std::optional<OrvexRunArtifacts>& artifacts() const { return artifacts_; }
    const std::optional<OrvexPatch>& patch() const { return compare_.patch(); }
    const std::optional<CodexCommentFixPatch>& commentFixPatch() const { return commentFix_.patch(); }
    const CodexCommentFixService& commentFixes() const { return commentFix_.service(); }
    const std::map<std::string, std::string>& findingPins() const { return compare_.findingPins(); }
    OrvexDemoServer* server() const { return server_.get(); }
    OrvexCaptureService& captureService() { return *capture_; }
    const OrvexFramePicker& referencePicker() const { return referencePicker_; }
    const OrvexFramePicker& actualPicker() const { return actualPicker_; }
    static void select(OrvexFramePicker& picker, const std::optional<std::string>& id);

    // The views (tests and the window's routing look at them).
    VTGlassEffectContainerView& bar() { return *bar_; }
    Gtk::Button* analyzeButton() const { return analyzeButton_; }
    Gtk::Button* swapButton() const { return swapButton_; }
    Gtk::Button* reviewButton() const { return reviewButton_; }
    Gtk::Button* undoButton() const { return undoButton_; }
    Gtk::Button* cancelButton() const { return cancelButton_; }
    Gtk::Button* statusButton() const { return statusButton_; }
    Gtk::Button* setupButton() const { return setupButton_; }
    Gtk::Button& applyButton() { return applyButton_; }
    Gtk::Popover& statusPopover() { return statusPopover_; }
    Gtk::Popover& setupPopover() { return setupPopover_; }
    Gtk::Window* reviewSheet() const { return reviewSheet_.get(); }
    const std::vector<Gtk::Button*>& controls() const { return controls_; }
    std::string statusIcon() const { return statusIcon_; }

private:
    void buildUI();
    Gtk::Button* iconButton(const char* symbol, const std::string& label, const char* identifier,
                            std::function<void()> action);
    void setIcon(Gtk::Button& button, const char* symbol, const std::string& description);
    void setStatus(const std::string& text);
    // What a session shows goes to this window's status line, review text and controls.
    OrvexSessionObserver sessionObserver();
    void showReviewText(const std::string& text);
    Gtk::Window* projectWindow() const;
    std::shared_ptr<VantoraDocument> document() const { return project_.lock(); }
    std::string pairText() const;
    WebKitWebView* webViewFor(const std::string& frameID) const;

    // The source folder.
    std::optional<std::filesystem::path> candidateSourceRoot() const;
    void withTrustedSource(std::function<void()> body);
    Result<std::shared_ptr<OrvexWorkspace>, OrvexError> workspaceForProject();
    void chooseFixSourceAndContinue();
    void browse(std::vector<std::filesystem::path> suggestions);
    void connectFixSource(const std::filesystem::path& url);
    void askToConnectAgent(const std::string& action);

    // Compare, apply, undo: steps of the compare session.
    void startAnalysis();
    Task<void> compare(std::shared_ptr<OrvexWorkspace> workspace, CancellationToken token);
    void apply();
    Task<void> applyAndVerify(CancellationToken token);
    Task<void> undoCSS(CancellationToken token);

    // Fix with agent: steps of the comment-fix session.
    void startCommentFix(std::vector<AnnotationModel> open);
    Task<void> runCommentFix(std::vector<AnnotationModel> open, std::shared_ptr<OrvexWorkspace> workspace,
                             CancellationToken token);
    void applyCommentFix(bool configConfirmed);
    Task<void> applyCommentFixOperation(bool configConfirmed, CancellationToken token);
    void undoCommentFix();
    Task<void> undoCommentFixOperation(CancellationToken token);

    // The sample project.
    Task<void> sampleProject(CancellationToken token);

    OrvexReviewHost host_;
    std::weak_ptr<VantoraDocument> project_;
    OrvexFramePicker referencePicker_;
    OrvexFramePicker actualPicker_;
    Gtk::Label folderLabel_;
    Gtk::Label connectionLabel_;
    Gtk::Label statusLabel_;
    Gtk::TextView output_;
    std::vector<Gtk::Button*> controls_;
    Gtk::Button* analyzeButton_ = nullptr;
    Gtk::Button applyButton_;
    Gtk::Button* undoButton_ = nullptr;
    Gtk::Button* cancelButton_ = nullptr;
    Gtk::Button logButton_;
    std::shared_ptr<OrvexWorkspace> workspace_;
    std::shared_ptr<AgentJobs> jobs_;  // the connector's client, when one is connected
    bool running_ = false;
    std::shared_ptr<CancellationSource> taskCancel_;
    std::optional<OrvexRunArtifacts> artifacts_;  // the last run's, whichever workflow made it
    std::unique_ptr<OrvexDemoServer> server_;
    std::vector<std::string> demoFrameIDs_;
    std::optional<std::filesystem::path> demoRoot_;
    std::shared_ptr<OrvexCaptureService> capture_ = std::make_shared<OrvexCaptureService>();
    class FramePages;
    std::unique_ptr<FramePages> pages_;  // before the sessions, which borrow it
    OrvexCompareSession compare_;
    CodexCommentFixSession commentFix_;
    std::unique_ptr<VTGlassEffectContainerView> bar_;
    Gtk::Box stack_{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Popover statusPopover_;
    Gtk::Button* statusButton_ = nullptr;
    Gtk::Button* setupButton_ = nullptr;
    bool hasError_ = false;
    Gtk::Popover setupPopover_;
    std::unique_ptr<Gtk::Window> reviewSheet_;
    Gtk::Button* reviewButton_ = nullptr;
    Gtk::Button* swapButton_ = nullptr;
    std::vector<std::string> selectedPair_;
    bool workspaceVisible_ = true;
    bool commentFixFlowActive_ = false;
    std::string statusIcon_ = "info";
    bool shutDown_ = false;
    bool barAdded_ = false;
    NotificationCenter::Subscription connectionObserver_;
    Lifetime lifetime_;  // last: coroutines and callbacks check it
};

} // namespace vantora
