/*
 * Holds a small sample website as text, writes it to disk and judges whether a capture of it shows
 * the intended design. create() empties the sample folder and writes the page with goodCSS,
 * brokenCSS() derives a damaged sheet from goodCSS by text replacement, and check() reads the
 * element data of a capture and names what still differs. These parts depend on the same literals,
 * so a changed selector, size or colour in the page or sheet has to be carried into brokenCSS()
 * and check().
 */
#include "review/OrvexDemoFixture.hpp"

#include "agents/EvidenceStore.hpp"
#include "model/ProjectMapSnapshot.hpp"
#include "platform/AtomicFile.hpp"

#include <cerrno>
#include <limits>
#include <system_error>

namespace vantora::OrvexDemoFixture {

// check() finds parts of this page by the class name card, the H1 tag and the id report-button,
// and expects exactly three cards. The relative links to styles.css and app.js resolve because
// create() writes those names beside index.html.
const char* const indexHTML = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<link rel="stylesheet" href="styles.css">
<title>Northstar · Overview</title>
</head>
<body>
<header>
  <div class="brand">★ Northstar</div>
  <nav>Overview <span>Customers</span> <span>Reports</span></nav>
  <div class="avatar">JT</div>
</header>
<main>
  <section class="heading">
    <div>
      <p class="eyebrow">NORTHSTAR WORKSPACE · SEPTEMBER</p>
      <h1>Good morning, Jordan</h1>
      <p class="subtitle">Here is how your product performed over the last thirty days.</p>
    </div>
    <button id="report-button">↓ Export report</button>
  </section>
  <section class="metrics" data-testid="metrics">
    <article class="card"><p>Revenue</p><h2>$48,920</h2><small>+12.4% this month</small></article>
    <article class="card"><p>Active customers</p><h2>1,284</h2><small>+8.1% this month</small></article>
    <article class="card"><p>Conversion</p><h2>4.7%</h2><small>+0.6% this month</small></article>
  </section>
  <section class="activity">
    <div class="section-title"><h2>Recent activity</h2><span>View all</span></div>
    <div class="row"><b>Lumen Labs</b><span>Growth plan</span><strong>$1,200</strong><em>Paid</em></div>
    <div class="row"><b>Harbor &amp; Co.</b><span>Starter plan</span><strong>$240</strong><em>Paid</em></div>
    <div class="row"><b>Atlas Studio</b><span>Scale plan</span><strong>$3,600</strong><em>Paid</em></div>
  </section>
  <p id="report-status" role="status">All systems operational · Updated September 16</p>
</main>
<script src="app.js"></script>
</body>
</html>
)HTML";

// brokenCSS() searches this text literally, down to spaces and punctuation, and check() expects
// the computed values of its 36px heading and #6855de button. Reformatting a searched rule would
// leave it unbroken in the damaged sheet.
const char* const goodCSS = R"CSS(* { box-sizing: border-box; }
body { margin: 0; background: #f7f8fc; color: #172033; font-family: -apple-system, BlinkMacSystemFont, sans-serif; }
header { height: 88px; padding: 0 48px; display: flex; align-items: center; border-bottom: 1px solid #e6e8ef; background: white; gap: 80px; }
.brand { font-size: 22px; font-weight: 750; }
nav { display: flex; gap: 32px; font-size: 14px; color: #6555da; }
nav span { color: #7b8192; }
.avatar { margin-left: auto; width: 40px; height: 40px; border-radius: 50%; background: #e9e6fb; color: #6555da; display: flex; align-items: center; justify-content: center; font-size: 13px; font-weight: 600; }
main { padding: 42px 48px; }
.heading { display: flex; justify-content: space-between; align-items: center; margin-bottom: 34px; }
.eyebrow { font-size: 10px; letter-spacing: 2px; text-transform: uppercase; color: #868c9d; margin: 0 0 10px; }
h1 { font-size: 36px; line-height: 1.2; letter-spacing: -1px; margin: 0 0 12px; }
.subtitle { font-size: 14px; color: #7b8192; margin: 0; }
button { background: #6855de; color: white; border: 0; border-radius: 10px; padding: 15px 22px; font-size: 14px; font-weight: 600; cursor: pointer; }
.metrics { display: grid; grid-template-columns: repeat(3, 1fr); gap: 22px; margin-bottom: 32px; }
.card { background: white; border: 1px solid #e6e8ef; border-radius: 14px; padding: 26px; }
.card p { font-size: 13px; color: #7b8192; margin: 0 0 10px; }
.card h2 { font-size: 32px; margin: 0 0 8px; }
.card small { color: #248268; font-size: 11px; }
.activity { background: white; border: 1px solid #e6e8ef; border-radius: 14px; padding: 12px 26px; }
.section-title { display: flex; justify-content: space-between; align-items: center; }
.section-title h2 { font-size: 17px; }
.section-title span { font-size: 12px; color: #6855de; }
.row { padding: 23px 0; border-top: 1px solid #edf0f6; display: grid; grid-template-columns: 2fr 2fr 1fr 1fr; align-items: center; font-size: 12px; }
.row span { color: #7b8192; }
.row em { font-style: normal; justify-self: end; background: #edf8f1; color: #248268; border-radius: 10px; padding: 4px 10px; }
#report-status { text-align: center; font-size: 10px; color: #9299a8; margin-top: 30px; }
)CSS";

// Both ids must exist in indexHTML, whose script tag stands after those elements, so they are
// already parsed when this runs.
const char* const appJS =
    "document.getElementById('report-button').addEventListener('click',()=>{document.getElementById('report-status')."
    "textContent='Report is ready';});";

std::string brokenCSS() {
    // Each pair trips a condition in check(). In a page 1280 pixels wide, the padding of main
    // leaves 1280 - 96 = 1184 for the cards, but 3 * 420 + 2 * 22 = 1304, so the row overflows and
    // each card exceeds the 400 limit.
    static const std::pair<const char*, const char*> replacements[] = {
        {"grid-template-columns: repeat(3, 1fr)", "grid-template-columns: repeat(3, 420px)"},
        {"h1 { font-size: 36px; line-height: 1.2", "h1 { font-size: 18px; line-height: 1.8"},
        {"background: #6855de; color: white", "background: #e4e6ee; color: #777f90"},
    };
    std::string css = goodCSS;
    for (const auto& [from, to] : replacements) {
        const std::string old = from, replacement = to;
        // The search resumes behind the inserted text, so a replacement that contained its own
        // pattern could not loop forever.
        for (std::size_t at = css.find(old); at != std::string::npos; at = css.find(old, at + replacement.size())) {
            css.replace(at, old.size(), replacement);
        }
    }
    return css;
}

Result<std::filesystem::path, OrvexError> create() {
    namespace fs = std::filesystem;
    fs::path folder;
    // A filesystem_error becomes a returned error here, so callers see it the same way as the
    // failures further down.
    try {
        folder = EvidenceStore::privateDirectory(EvidenceStore::sampleDirectory());
    } catch (const fs::filesystem_error& error) {
        return OrvexError::system(error.code().message(), error.code().value());
    }
    std::error_code ignored;
    // Clearing old samples is best effort: a listing error ends the loop, and an entry that cannot
    // be removed is passed over. Neither stops the new sample, which gets a folder name of its
    // own.
    for (fs::directory_iterator it(folder, ignored), end; !ignored && it != end; it.increment(ignored)) {
        std::error_code each;
        fs::remove_all(it->path(), each);
    }
    const fs::path site = folder / newUppercaseUUID();
    std::error_code made;
    fs::create_directories(site, made);
    if (made) return OrvexError::system(made.message(), made.value());
    for (auto [name, text] : {std::pair("index.html", indexHTML), std::pair("styles.css", goodCSS), std::pair("app.js", appJS)}) {
        std::string error;
        // The writer reports only a text, so EIO serves as the code; being nonzero, it makes
        // isSystemError() true. Files written before the failure stay until a later create()
        // clears them.
        if (!writeFileAtomically(site / name, text, 0644, &error)) return OrvexError::system(error, EIO);
    }
    return site;
}

std::vector<std::string> check(const OrvexCapture& capture) {
    const auto& context = capture.context;
    // Only object entries are kept, and a missing or malformed list leaves this empty, which then
    // fails the card, heading and button conditions.
    std::vector<nlohmann::json> elements;
    if (context.is_object() && context.contains("elements") && context["elements"].is_array()) {
        for (const auto& element : context["elements"]) {
            if (element.is_object()) elements.push_back(element);
        }
    }
    // Starting at the maximum makes a capture without a numeric width fail as overflowing instead
    // of passing unmeasured.
    long long documentWidth = std::numeric_limits<long long>::max();
    if (context.is_object() && context.contains("documentWidth") && context["documentWidth"].is_number()) {
        documentWidth = static_cast<long long>(context["documentWidth"].get<double>());
    }
    // A missing or non-string value reads as empty, which matches none of the expected texts below
    // and so counts as not restored.
    auto text = [](const nlohmann::json& object, const char* key) -> std::string {
        if (!object.contains(key) || !object[key].is_string()) return "";
        return object[key].get<std::string>();
    };
    auto style = [&](const nlohmann::json& element, const char* key) -> std::string {
        if (!element.contains("styles") || !element["styles"].is_object()) return "";
        return text(element["styles"], key);
    };

    std::vector<std::string> failures;
    // One pixel of excess is tolerated: for a capture 1280 wide, a document width of 1281 passes
    // and 1282 fails.
    if (documentWidth > static_cast<long long>(capture.width()) + 1) failures.emplace_back("Horizontal overflow remains");

    int cards = 0;
    bool narrow = true;
    for (const auto& element : elements) {
        if (text(element, "className") != "card") continue;
        ++cards;
        const double width = element.contains("width") && element["width"].is_number() ? element["width"].get<double>() : 0;
        // The limit lies between the intended and the damaged layout: at 1280 pixels the good grid
        // gives (1184 - 44) / 3 = 380 per card, the broken one 420.
        if (width > 400) narrow = false;
    }
    if (cards != 3 || !narrow) failures.emplace_back("Card layout is not restored");

    // These point into elements, which must not change from here on. The first match wins, so
    // later H1 elements are not considered.
    const nlohmann::json* heading = nullptr;
    const nlohmann::json* button = nullptr;
    for (const auto& element : elements) {
        if (!heading && text(element, "tag") == "H1") heading = &element;
        if (!button && text(element, "selector") == "#report-button") button = &element;
    }
    if (!heading || style(*heading, "fontSize") != "36px") failures.emplace_back("Heading hierarchy is not restored");
    // This is #6855de from goodCSS in decimal form: 68 is 104, 55 is 85 and de is 222.
    if (!button || style(*button, "backgroundColor") != "rgb(104, 85, 222)") failures.emplace_back("CTA styling is not restored");
    return failures;
}

} // namespace vantora::OrvexDemoFixture
