/*
 * Runs compare, apply and undo as coroutines that hand their results on through the session's
 * optional fields. Analysing captures both frames, asks the agent, prepares a patch and has
 * publishFindings turn the findings into pins. Applying needs the fields that analysing filled,
 * uses up patch_, and compares a fresh capture with before_ to judge the change. Undo works from
 * the patch service and the pin map, then clears the analysis. The steps throw freely and the
 * public methods pass them through OrvexStep::run. After every co_await a step asks the lifetime
 * guard whether the session still exists before it touches a member.
 */
#include "review/OrvexCompareSession.hpp"

#include "model/AgentProvider.hpp"
#include "model/VantoraDocument.hpp"
#include "review/OrvexAgentRequests.hpp"
#include "review/OrvexDemoFixture.hpp"
#include "review/OrvexWorkspace.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace vantora {

namespace {

// The tests run in this order because a const json lookup of an absent key is undefined. A number
// stored as a string, such as "12", counts as missing and gives the fallback.
double numberOr(const nlohmann::json& context, const char* key, double fallback) {
    if (!context.is_object() || !context.contains(key) || !context[key].is_number()) return fallback;
    return context[key].get<double>();
}

// Keeps a missing value apart from an empty one: an absent key or a value of another type gives
// nullopt, while an empty string is returned as it is.
std::optional<std::string> stringOf(const nlohmann::json& context, const char* key) {
    if (!context.is_object() || !context.contains(key) || !context[key].is_string()) return std::nullopt;
    return context[key].get<std::string>();
}

// Why a patch made for the page as it was analysed is not applied to the page as it is now.
std::string changedSinceAnalysis(const OrvexCapture& before, const OrvexCapture& current) {
    // A capture without a document id is shown as "unknown" in the message. When only the pixels,
    // the address or the scroll position changed, both sides of each arrow read the same.
    auto generation = [](const OrvexCapture& shot) { return stringOf(shot.context, "documentID").value_or("unknown"); };
    return "Implementation changed after analysis. Analyze again. Viewport: " + std::to_string(before.width()) + "×" +
           std::to_string(before.height()) + " → " + std::to_string(current.width()) + "×" +
           std::to_string(current.height()) + "; page generation: " + generation(before) + " → " + generation(current) +
           ".";
}

// The before and after captures are only evidence of the patch when nothing else changed between
// them: the same viewport and address, and the source file as the patch left it.
void requireComparableEvidence(const OrvexCapture& before, const OrvexCapture& after, OrvexWorkspace& workspace,
                               const OrvexPatch& patch) {
    // The document id is left out on purpose, since the reload between the two captures brings a
    // new document. Two captures that both lack an address count as equal here, because two empty
    // optionals compare equal.
    if (after.width() != before.width() || after.height() != before.height() ||
        stringOf(after.context, "url") != stringOf(before.context, "url")) {
        throw OrvexFailure("Viewport or URL changed during verification.");
    }
    // The file is read again from the workspace, so an edit made while the page was reloading or
    // being captured shows up as a different hash.
    auto reread = workspace.read(patch.path);
    if (!reread) OrvexStep::fail(reread.error());
    if (reread->hash != patch.afterHash) throw OrvexFailure("Source changed after Apply. Verification is inconclusive.");
}

// min and max that ignore an operand that is not a number.
double minIgnoringNaN(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
double maxIgnoringNaN(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

} // namespace

// The project is held weakly, so the session does not keep a closed document alive. Each use locks
// it anew and must handle a null result.
OrvexCompareSession::OrvexCompareSession(std::weak_ptr<VantoraDocument> project, OrvexPages& pages, OrvexSessionObserver observer)
    : OrvexSessionOutput(std::move(observer)), project_(std::move(project)), pages_(pages) {}

std::string OrvexCompareSession::probeScript(const std::string& selector) {
    // Dumping the selector as JSON yields a quoted and escaped literal, so a selector such as
    // a[href="x"] stays one argument. The script returns the centre of the element's box relative
    // to the viewport, and null when nothing matches or the selector is invalid and querySelector
    // throws.
    return "(() => {try {const e=document.querySelector(" + nlohmann::json(selector).dump() +
           ");if(!e)return null;const r=e.getBoundingClientRect();return {x:r.x+r.width/2,y:r.y+r.height/2};}catch{return null;}})()";
}

std::pair<double, double> OrvexCompareSession::pinPosition(double x, double y, double width, double height) {
    // Clamps to 1 to 99 so that a pin stays inside the frame: x 640 in a width of 1280 gives 50, x
    // -20 gives 1, and x 1400 gives 99. For 0 / 0 the inner min drops the NaN and returns 99, so
    // the result is always a number.
    const double px = maxIgnoringNaN(minIgnoringNaN(x / width * 100, 99), 1);
    const double py = maxIgnoringNaN(minIgnoringNaN(y / height * 100, 99), 1);
    return {px, py};
}

// Leaves service_, run_ and findingPins_ alone. An undo after this can therefore still reach the
// patch service and mark the pins, but it skips the reload because the frame id is gone.
void OrvexCompareSession::discard() {
    proposal_.reset();
    patch_.reset();
    reference_.reset();
    before_.reset();
    after_.reset();
    analyzedFrameID_.reset();
    text_.clear();
}

// --- Analyze -----------------------------------------------------------------------------------

Task<Result<void, OrvexError>> OrvexCompareSession::analyze(std::shared_ptr<AgentJobs> jobs, std::optional<std::string> referenceID,
                                                            std::optional<std::string> implementationID,
                                                            std::shared_ptr<OrvexWorkspace> workspace, CancellationToken token) {
    return OrvexStep::run(
        analyzeSteps(std::move(jobs), std::move(referenceID), std::move(implementationID), std::move(workspace), std::move(token)));
}

Task<void> OrvexCompareSession::analyzeSteps(std::shared_ptr<AgentJobs> jobs, std::optional<std::string> referenceID,
                                             std::optional<std::string> actualID, std::shared_ptr<OrvexWorkspace> workspace,
                                             CancellationToken token) {
    // Lives in the coroutine's own frame, so it can still be asked after the session has been
    // destroyed during a wait.
    auto alive = lifetime_.weak();
    const std::string agent = AgentProvider::current().name();
    if (!jobs) throw OrvexFailure("Connect " + agent + " first.");
    // The pair, both loaded.
    auto loadedPair = [&] {
        return referenceID && actualID && *referenceID != *actualID && pages_.isLoaded(*referenceID) && pages_.isLoaded(*actualID);
    };
    if (!loadedPair()) throw OrvexFailure("Choose two different, loaded frames.");
    auto made = OrvexRunArtifacts::make();
    if (!made) OrvexStep::fail(made.error());
    // Set before the first capture, so the run folder exists for everything the later steps save
    // or log.
    run_ = *made;
    if (observer_.runStarted) observer_.runStarted(*run_);
    run_->event("capture_started", "");
    setStatus("Capturing reference and implementation…");
    changed();

    co_await pages_.waitForViewport(*referenceID, token);
    alive.throwIfGone();
    // The wait gives the user time to close or navigate a frame, so the loaded state from before
    // it no longer counts. The same holds for both frames after the second wait.
    if (!pages_.isLoaded(*actualID)) throw OrvexFailure("Choose two different, loaded frames.");
    co_await pages_.waitForViewport(*actualID, token);
    alive.throwIfGone();
    if (!pages_.isLoaded(*referenceID) || !pages_.isLoaded(*actualID)) throw OrvexFailure("Choose two different, loaded frames.");
    OrvexCapture reference = co_await pages_.capture(*referenceID, token);
    alive.throwIfGone();
    OrvexCapture before = co_await pages_.capture(*actualID, token);
    alive.throwIfGone();
    // Sizes are compared as whole numbers, so 1280.4 and 1280.9 pass as equal, while heights of
    // 720 and 800 stop the run before the agent is asked.
    if (reference.width() != before.width() || reference.height() != before.height()) {
        throw OrvexFailure("Use the same logical width and height for both frames.");
    }
    // A failed write throws here, so the captures become session state only once both are on disk.
    reference.save(run_->url(), "reference");
    before.save(run_->url(), "before");
    reference_ = reference;
    before_ = before;
    analyzedFrameID_ = *actualID;
    setStatus(agent + " is comparing frames and reading code…");

    // The copy belongs to this coroutine, so what the agent request is built from stays valid if
    // the session is destroyed during the wait.
    auto run = *run_;
    OrvexProposal proposal = co_await OrvexAgentRequests::analyze(*jobs, reference, before, workspace, OrvexJobArtifacts::of(run),
                                                                  stageReporter(lifetime_.weak()), token);
    alive.throwIfGone();
    // A cancellation that arrived while the agent was answering stops here, before its proposal is
    // stored or any pin is made.
    token.checkCancellation();
    // The proposal is stored only after its patch could be prepared, so a failure here replaces
    // neither of the two.
    auto prepared = service_.prepare(proposal, *workspace);
    if (!prepared) OrvexStep::fail(prepared.error());
    proposal_ = proposal;
    patch_ = *prepared;
    co_await publishFindings(proposal.findings, *actualID, before, token);
    alive.throwIfGone();

    std::string text = proposal.summary + "\n\n";
    for (std::size_t i = 0; i < proposal.findings.size(); ++i) {
        const auto& finding = proposal.findings[i];
        if (i) text += "\n\n";
        text += finding.id + " · " + finding.selector + "\n" + finding.mismatch + "\nExpected: " + finding.expected;
    }
    // patch_ is still set at this point, because publishFindings clears it only on the path where
    // it throws.
    text += "\n\n" + patch_->reviewText;
    setText(std::move(text));
    if (auto saved = run_->saveBytes(patch_->reviewText, "review.txt"); !saved) OrvexStep::fail(saved.error());
    setStatus(std::to_string(proposal.findings.size()) + " comments added to the implementation. Review fix when ready.");
}

// Works in two phases: it probes the page and builds all new pins in a local list, then replaces
// the old ones in the store once a second capture shows the page unchanged. A failure before that
// leaves the existing pins in place. The arguments are taken by value so that they live through
// the waits.
Task<void> OrvexCompareSession::publishFindings(std::vector<OrvexFinding> findings, std::string frameID, OrvexCapture before,
                                                CancellationToken token) {
    auto alive = lifetime_.weak();
    auto doc = project_.lock();
    if (!doc || !doc->workspace().frame(frameID)) throw OrvexFailure("Implementation frame was closed.");
    const FrameModel frame = *doc->workspace().frame(frameID);
    // Lets go of the document before the waits, so this coroutine does not keep it open. That is
    // why the loop and the final part lock it again.
    doc.reset();
    const std::string agent = AgentProvider::current().name();
    const double width = before.width(), height = before.height();
    std::vector<std::pair<std::string, AnnotationModel>> pins;
    for (std::size_t index = 0; index < findings.size(); ++index) {
        const auto& finding = findings[index];
        auto result = co_await pages_.evaluate(frameID, probeScript(finding.selector));
        alive.throwIfGone();
        // Fallback place for an element that was not found: near the right edge, one step lower
        // per finding so the pins do not cover each other. Index 0 gives 12, index 9 gives 93, and
        // from index 10 (102) on the value stays at 95.
        double xPct = 96, yPct = std::min(12.0 + 9.0 * static_cast<double>(index), 95.0);
        bool found = false;
        if (result) {
            // With exceptions off, unreadable text gives a discarded value instead of a throw.
            // That value and the script's null both fail the object test and leave the fallback
            // place.
            auto parsed = nlohmann::json::parse(*result, nullptr, false);
            if (parsed.is_object()) {
                bool numbers = true;
                // One value that is not a number rejects the whole result. A coordinate that is
                // not finite arrives as null in JSON and is caught here.
                for (auto& [key, value] : parsed.items()) numbers = numbers && value.is_number();
                if (numbers) {
                    found = true;
                    std::tie(xPct, yPct) = pinPosition(numberOr(parsed, "x", 0), numberOr(parsed, "y", 0), width, height);
                }
            }
        }
        AnnotationModel pin;
        pin.id = "orvex-pin-" + newUppercaseUUID();
        auto current = project_.lock();
        if (!current) throw OrvexFailure("Implementation frame was closed.");
        pin.num = current->workspace().allocateAnnotationNum();
        pin.frameId = frameID;
        pin.xPct = xPct;
        pin.yPct = yPct;
        pin.color = "orange";
        pin.comment = agent + " · " + finding.mismatch + "\nExpected: " + finding.expected + "\nElement: " + finding.selector;
        if (!found) pin.comment += "\nLocation unavailable; pinned to frame edge.";
        pin.resolved = false;
        pin.frameUrl = frame.url;
        pin.frameLabel = frame.label;
        // This key marks the pin as a comparison finding. The cleanup below looks for it, so
        // annotations without it survive a new run.
        pin.extras["orvexFindingID"] = JSONValue(finding.id);
        // The probe measures relative to the viewport, so the pin's place is right only for this
        // scroll position.
        pin.extras["initialScrollX"] = JSONValue(numberOr(before.context, "scrollX", 0));
        pin.extras["initialScrollY"] = JSONValue(numberOr(before.context, "scrollY", 0));
        pins.emplace_back(finding.id, std::move(pin));
    }
    OrvexCapture check = co_await pages_.capture(frameID, token);
    alive.throwIfGone();
    // The positions were measured on the live page after `before` was taken, so they count only if
    // nothing moved. The state check covers document, address, viewport and scroll; comparing the
    // PNG bytes also catches content that changed inside the same document.
    if (!check.matchesPageState(before) || check.png != before.png) {
        patch_.reset();
        throw OrvexFailure("Frame changed during comparison. Compare again.");
    }
    auto current = project_.lock();
    if (!current) throw OrvexFailure("Implementation frame was closed.");
    auto& store = current->workspace();
    // The ids are gathered first so that nothing is deleted while the annotations are being
    // walked.
    std::vector<std::string> stale;
    for (const auto& annotation : store.annotations()) {
        if (annotation.frameId == frameID && annotation.extras.count("orvexFindingID")) stale.push_back(annotation.id);
    }
    for (const auto& id : stale) store.deleteAnnotation(id);
    findingPins_.clear();
    for (auto& [findingID, pin] : pins) {
        (void)store.createAnnotation(pin);
        // If two findings share an id, both pins are created but the map keeps the later one, and
        // only that pin gets the verification text.
        findingPins_[findingID] = pin.id;
    }
}

// --- Apply, verify, undo ---------------------------------------------------------------------

Task<Result<void, OrvexError>> OrvexCompareSession::applyAndVerify(std::shared_ptr<AgentJobs> jobs,
                                                                   std::shared_ptr<OrvexWorkspace> workspace,
                                                                   std::optional<std::filesystem::path> sampleRoot,
                                                                   CancellationToken token) {
    return OrvexStep::run(applySteps(std::move(jobs), std::move(workspace), std::move(sampleRoot), std::move(token)));
}

Task<void> OrvexCompareSession::applySteps(std::shared_ptr<AgentJobs> jobs, std::shared_ptr<OrvexWorkspace> workspace,
                                           std::optional<std::filesystem::path> sampleRoot, CancellationToken token) {
    auto alive = lifetime_.weak();
    // Returns without an error and without changing anything when there is no complete analysis,
    // no jobs or no workspace.
    if (!canApply() || !jobs || !workspace) co_return;
    // Copies, because patch_ is cleared further down and the session itself may be gone after a
    // wait.
    const OrvexPatch patch = *patch_;
    const OrvexProposal proposal = *proposal_;
    const OrvexRunArtifacts run = *run_;
    const OrvexCapture reference = *reference_;
    const OrvexCapture before = *before_;
    const std::string frameID = *analyzedFrameID_;

    // The patch was made for the page as it was analysed; a page that changed since gets none.
    OrvexCapture current = co_await pages_.capture(frameID, token);
    alive.throwIfGone();
    // Saved before the comparison, so the run folder also shows the page that caused a patch to be
    // turned down.
    current.save(run.url(), "pre-apply");
    if (!current.matchesPageState(before) || current.png != before.png) {
        // Without patch_ canApply is false, so another attempt needs a new analysis.
        patch_.reset();
        throw OrvexFailure(changedSinceAnalysis(before, current));
    }
    // Last explicit cancellation check before the source file is written.
    token.checkCancellation();

    // A failed apply leaves patch_ set, so the same patch can be tried again.
    if (auto applied = service_.apply(patch, patch.id, *workspace, run); !applied) OrvexStep::fail(applied.error());
    run.event("applied", patch.path);
    // Prevents a second apply of the same patch. If a later step fails, the source stays changed
    // and undo is the way back.
    patch_.reset();
    setStatus("Applied. Reloading the implementation…");
    changed();
    co_await pages_.reload(frameID, token);
    alive.throwIfGone();
    OrvexCapture after = co_await pages_.capture(frameID, token);
    alive.throwIfGone();
    after_ = after;
    after.save(run.url(), "after");

    requireComparableEvidence(before, after, *workspace, patch);
    OrvexVerification verification = co_await OrvexAgentRequests::verify(*jobs, reference, before, after, proposal,
                                                                         OrvexJobArtifacts::of(run), stageReporter(lifetime_.weak()), token);
    alive.throwIfGone();

    // Our own checks beside the agent's: the sample project's fixture, or any page's overflow.
    std::vector<std::string> attention;
    // Paths are compared by their text, not on disk, so the same folder spelled differently gets
    // the general overflow check instead.
    if (sampleRoot && *sampleRoot == workspace->root()) {
        attention = OrvexDemoFixture::check(after);
        // Runs after the `after` capture, so the click cannot alter the saved evidence. The text
        // is read right after click(), so only a change made synchronously by the handler counts.
        // The boolean comes back as the JSON text true.
        auto clicked = co_await pages_.evaluate(
            frameID,
            "document.getElementById('report-button').click();document.getElementById('report-status').textContent === "
            "'Report is ready'");
        alive.throwIfGone();
        if (!clicked || *clicked != "true") attention.emplace_back("CTA interaction failed");
        JSONArray list;
        for (const auto& entry : attention) list.emplace_back(entry);
        // Written even when nothing failed; an empty array then records that the checks ran.
        if (auto saved = run.save(JSONValue(std::move(list)), "fixture-check-failures.json"); !saved) OrvexStep::fail(saved.error());
    } else {
        const double documentWidth = std::trunc(numberOr(after.context, "documentWidth", 0));
        // One pixel of slack absorbs rounding: at a width of 1280 a document width of 1281.9 is
        // cut to 1281 and passes, while 1282 is reported. A missing document width counts as 0 and
        // is never reported.
        if (after.width() + 1 < documentWidth) attention.emplace_back("Horizontal overflow remains; inspect before accepting");
    }
    reportVerification(verification, attention, run);
}

// The verdict: verified only when our own checks and every one of the agent's pass. Each finding
// pin gets its check's evidence, and a verified one is resolved.
void OrvexCompareSession::reportVerification(const OrvexVerification& verification,
                                             const std::vector<std::string>& attention, const OrvexRunArtifacts& run) {
    bool verified = attention.empty();
    for (const auto& check : verification.checks) verified = verified && check.status == "verified";

    // The review text stays in front, so findings, patch and verdict can be read together.
    std::string text = text_ + "\n\nVERIFICATION\n" + verification.summary + "\n\n";
    for (std::size_t i = 0; i < verification.checks.size(); ++i) {
        const auto& check = verification.checks[i];
        if (i) text += "\n";
        text += check.id + ": " + check.status + " — " + check.evidence;
    }
    if (!attention.empty()) {
        text += "\n\nChecks requiring attention:\n";
        for (std::size_t i = 0; i < attention.size(); ++i) text += (i ? "\n" : "") + attention[i];
    }
    setText(std::move(text));
    setStatus(verified ? "Verified for this viewport · fresh before/after evidence saved"
                       : "Applied · some checks remain unresolved. Review the evidence or Undo.");
    if (auto doc = project_.lock()) {
        auto& store = doc->workspace();
        for (const auto& check : verification.checks) {
            auto pinID = findingPins_.find(check.id);
            // A check whose id has no pin, or whose pin has since been deleted, still appears in
            // the text above but updates nothing.
            if (pinID == findingPins_.end()) continue;
            auto pin = store.annotation(pinID->second);
            if (!pin) continue;
            store.updateAnnotation(pin->id, pin->comment + "\n\nVerification: " + check.status + " — " + check.evidence,
                                   std::nullopt, std::nullopt);
            // Needs the overall verdict as well as this check's own: with two checks of which one
            // passes, both pins stay open. The test of `resolved` matters because the call is a
            // toggle and would reopen a pin already resolved.
            if (verified && check.status == "verified" && !pin->resolved) store.toggleAnnotationResolved(pin->id);
        }
    }
    run.event(verified ? "verified" : "partial", "");
}

Task<Result<void, OrvexError>> OrvexCompareSession::undo(std::shared_ptr<OrvexWorkspace> workspace, CancellationToken token) {
    return OrvexStep::run(undoSteps(std::move(workspace), std::move(token)));
}

Task<void> OrvexCompareSession::undoSteps(std::shared_ptr<OrvexWorkspace> workspace, CancellationToken token) {
    auto alive = lifetime_.weak();
    if (!workspace) co_return;
    // The source comes first: if it cannot be restored, the page, the pins and the analysis are
    // left as they are.
    if (auto undone = service_.undo(*workspace); !undone) OrvexStep::fail(undone.error());
    if (run_) run_->event("undone", "");
    // A frame that has been closed or unloaded is no obstacle; the source is already restored and
    // only the reload is skipped.
    if (analyzedFrameID_ && pages_.isLoaded(*analyzedFrameID_)) {
        co_await pages_.reload(*analyzedFrameID_, token);
        alive.throwIfGone();
    }
    if (auto doc = project_.lock()) {
        auto& store = doc->workspace();
        for (const auto& [findingID, pinID] : findingPins_) {
            auto pin = store.annotation(pinID);
            if (!pin) continue;
            // Only resolved pins are toggled, so every remaining finding pin ends up open.
            if (pin->resolved) store.toggleAnnotationResolved(pinID);
            store.updateAnnotation(pinID, pin->comment + "\nFix undone; comparison requires a new run.", std::nullopt, std::nullopt);
        }
    }
    // Comes after the reload, which still needed analyzedFrameID_.
    discard();
    setText("");
    setStatus("Original source restored. Compare again when ready.");
}

} // namespace vantora
