// The sample project: the built-in sample site served on the loopback interface as a live
// implementation frame beside a fixed reference picture of it, with three style rules then
// broken on disk, ready for Compare.
#include "review/OrvexReviewWindow.hpp"

#include "agents/AgentJobs.hpp"
#include "canvas/ReviewCanvas.hpp"
#include "look/VTGlassEffectContainerView.hpp"
#include "model/PagePresets.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/AtomicFile.hpp"
#include "review/OrvexDemoFixture.hpp"
#include "review/OrvexDemoServer.hpp"
#include "review/OrvexWorkspace.hpp"

#include <gtk/gtk.h>

namespace vantora {

namespace {

// A sample frame of the desktop page size at (x, 140), numbered by the store.
FrameModel sampleFrame(const char* prefix, std::string url, std::string label, double x, VantoraDocument& document) {
    FrameModel frame;
    // The prefix is how isSampleFrame recognises the frame on a later run, so a new prefix has to
    // be added there too.
    frame.id = prefix + newUppercaseUUID();
    frame.url = std::move(url);
    frame.label = std::move(label);
    frame.x = x;
    frame.y = 140;
    frame.w = PagePresets::desktop.width;
    frame.h = PagePresets::desktop.height;
    frame.num = document.workspace().allocateFrameNum();
    return frame;
}

// rfind with position 0 tries only the start of the id, so it works as a prefix test:
// "orvex-demo-1" matches, "my-orvex-demo-1" does not.
bool isSampleFrame(const std::string& id) { return id.rfind("orvex-demo-", 0) == 0 || id.rfind("orvex-reference-", 0) == 0; }

} // namespace

void OrvexReviewWindow::openSampleProject() {
    setupPopover_.popdown();
    launch([this](CancellationToken token) { return sampleProject(token); });
}

// The order of the steps is what makes the sample work: the intact page is served and captured,
// the picture becomes the reference frame, and only then is the stylesheet broken and the page
// reloaded. Breaking it earlier would put the same faults in both frames. doc is released before
// each wait and fetched again afterwards, so the task does not hold the document while suspended
// and stops quietly if the project has been closed.
Task<void> OrvexReviewWindow::sampleProject(CancellationToken token) {
    auto alive = lifetime_.weak();
    auto capture = capture_;
    auto doc = document();
    if (!doc || !host_.canvas) co_return;
    invalidate();
    if (server_) server_->stop();

    auto& store = doc->workspace();
    // Ids are gathered first and deleted in a second loop, so the frame list is not changed while
    // it is being walked.
    std::vector<std::string> stale;
    for (const auto& frame : store.frames()) {
        if (isSampleFrame(frame.id)) stale.push_back(frame.id);
    }
    for (const auto& id : stale) store.deleteFrame(id);
    demoFrameIDs_.clear();

    auto site = OrvexDemoFixture::create();
    if (!site) throw OrvexFailure(site.error().errorDescription());
    server_ = std::make_unique<OrvexDemoServer>(*site);
    auto* server = server_.get();
    doc.reset();
    const std::string address = co_await server->start();
    alive.throwIfGone();
    // The workspace is opened on the same folder the server serves, so an edit made through the
    // review shows up in the live frame after a reload.
    auto opened = OrvexWorkspace::open(*site);
    if (!opened) throw OrvexFailure(opened.error().errorDescription());
    workspace_ = *opened;
    demoRoot_ = workspace_->root();
    folderLabel_.set_text("Sample project · " + site->filename().string());

    doc = document();
    if (!doc) co_return;
    FrameModel implementation = sampleFrame("orvex-demo-", address, "Northstar · Implementation", 80, *doc);
    (void)doc->workspace().createFrame(implementation);
    demoFrameIDs_.push_back(implementation.id);
    setStatus("Preparing a fixed reference from the sample project…");
    doc.reset();

    WebKitWebView* webView = webViewFor(implementation.id);
    if (!webView) throw OrvexFailure("Sample frame did not open.");
    co_await OrvexCaptureService::waitForViewport(webView, token);
    alive.throwIfGone();
    // Looked up again after the wait, since the earlier pointer may no longer belong to a living
    // view.
    webView = webViewFor(implementation.id);
    if (!webView) throw OrvexFailure("Sample frame did not open.");
    OrvexCapture first = co_await capture->capture(webView, token);
    alive.throwIfGone();

    doc = document();
    if (!doc) co_return;
    FrameModel reference = sampleFrame("orvex-reference-", "image://Northstar-reference", "Northstar · Reference", 1430, *doc);
    reference.isImage = true;
    // The picture is stored in the frame itself as a data URL, so the reference stays fixed
    // whatever later happens to the site on disk.
    reference.extras["imgUrl"] = JSONValue(first.dataURL());
    reference.extras["natW"] = JSONValue(PagePresets::desktop.width);
    reference.extras["natH"] = JSONValue(PagePresets::desktop.height);
    (void)doc->workspace().createFrame(reference);
    demoFrameIDs_.push_back(reference.id);
    doc.reset();

    std::string error;
    // The live frame keeps showing the intact style until the reload below.
    if (!writeFileAtomically(*site / "styles.css", OrvexDemoFixture::brokenCSS(), 0644, &error)) throw OrvexFailure(error);
    webView = webViewFor(implementation.id);
    if (!webView) throw OrvexFailure("Sample frame did not open.");
    co_await capture->reload(webView, token);
    alive.throwIfGone();
    refreshFrames();
    // Selected only now that both frames exist and refreshFrames has run.
    select(referencePicker_, reference.id);
    select(actualPicker_, implementation.id);
    webView = webViewFor(implementation.id);
    if (!webView) throw OrvexFailure("Sample frame did not open.");
    (void)co_await capture->capture(webView, token);
    alive.throwIfGone();

    doc = document();
    if (!doc) co_return;
    ViewportModel viewport;
    // The left edges of the frames are 1350 apart (80 and 1430), which this scale brings down to
    // 540.
    viewport.scale = 0.4;
    viewport.panX = 0;
    viewport.panY = 0;
    doc->workspace().setViewport(viewport);
    doc.reset();
    // The selection and the pair both name the reference first and the implementation second.
    host_.canvas->setFrameSelection({reference.id, implementation.id});
    selectedPair_ = {reference.id, implementation.id};
    updatePairLabel();
    bar_->set_visible(true);
    setStatus("Sample ready. Compare to add comments to the implementation.");
}

} // namespace vantora
