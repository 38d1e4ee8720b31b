// Page message hot paths: what every page costs per animation frame (scroll reports), per
// pointer move in comment mode (highlight scripts) and per comment (context and picture).
#include "frames/PageMessages.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {
using namespace vantora;
// The messages below carry this value as `bridgeToken` and `handle` is given the same one, so the
// two match.
constexpr std::string_view token = "0123456789abcdef0123456789abcdef";

// Receives what `PageMessages::handle` passes on and does no work of its own, so the figures are
// those of parsing and dispatch. `DoNotOptimize` keeps the compiler from dropping values nobody
// reads.
class NullTarget : public PageMessageTarget {
public:
    void setPinScroll(const std::string&, double x, double y) override { benchmark::DoNotOptimize(x + y); }
    std::optional<std::string> currentAddress(const std::string&) override { return "http://localhost:3000/"; }
    void setFrameLiveURL(const std::string&, const std::string& url) override { benchmark::DoNotOptimize(url.data()); }
    // Every id counts as pending, so the screenshot message's `A1` needs no comment set up first.
    bool isPendingComment(const std::string&) override { return true; }
    void handleInspectContext(const std::string&, const JSONValue& c) override { benchmark::DoNotOptimize(&c); }
    void handleInspectScreenshot(const std::string&, const std::string& d) override { benchmark::DoNotOptimize(d.data()); }
    void captureElementPicture(const std::string&, const PageDomPictureArea& a) override { benchmark::DoNotOptimize(&a); }
    void handlePictureUnavailable(const std::string& annId) override { benchmark::DoNotOptimize(&annId); }
};

// The raw literal stops just after the opening quote of the token's value; the last piece closes
// that string and the object.
std::string scrollText() {
    return R"({"type":"vt-scroll","scrollX":0,"scrollY":1234.5,"bridgeToken":")" + std::string(token) + "\"}";
}

// The text is built outside the loop, so a pass costs one parse and one dispatch. `body` is
// dereferenced unchecked, which relies on the text being valid JSON.
void BM_ScrollMessageFromJSONText(benchmark::State& state) {
    const std::string text = scrollText();
    NullTarget target;
    const std::string frameId = "F1";
    for (auto _ : state) {
        auto body = PageMessages::bodyFromJSON(text);
        PageMessages::handle(*body, token, frameId, target);
    }
}
BENCHMARK(BM_ScrollMessageFromJSONText);

// Only `outerHTML` grows with `textBytes`; the 27 styles and the other fields keep their size, so
// the two arguments differ in that one string.
JSONValue context(std::size_t textBytes) {
    JSONObject styles;
    for (int i = 0; i < 27; ++i) styles["style" + std::to_string(i)] = "12px";
    return JSONValue::object({{"selector", "#menu > li.item:nth-child(3)"},
                              {"path", "body > ul#menu > li[class=\"item\"]"},
                              {"tagName", "li"},
                              {"componentName", nullptr},
                              {"textContent", std::string(120, 'x')},
                              {"outerHTML", std::string(textBytes, 'y')},
                              {"computedStyles", JSONValue(styles)}});
}

// The byte rate counts the `outerHTML` length alone. At 500 the fixed fields weigh noticeably in
// the time but not in the bytes, so the rates at 500 and 60000 are not directly comparable.
void BM_ContextLimitCheck(benchmark::State& state) {
    const JSONValue c = context(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(PageMessages::contextFitsLimit(c));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ContextLimitCheck)->Arg(500)->Arg(60000);

// The prefix `data:image/png;base64,` has 22 characters, so the whole data URL comes to exactly
// 2,097,152, or 2 MiB. The byte rate below counts the full JSON text around it as well.
void BM_ScreenshotMessageFromJSONText(benchmark::State& state) {
    const std::string text = R"({"type":"vt-dom-screenshot","annId":"A1","screenshot":"data:image/png;base64,)" +
                             std::string(2097152 - 22, 'A') + R"(","bridgeToken":")" + std::string(token) + "\"}";
    NullTarget target;
    const std::string frameId = "F1";
    for (auto _ : state) {
        auto body = PageMessages::bodyFromJSON(text);
        PageMessages::handle(*body, token, frameId, target);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ScreenshotMessageFromJSONText)->Unit(benchmark::kMillisecond);

// The payload is made once, so only turning it into a script is timed.
void BM_HighlightEventScript(benchmark::State& state) {
    const JSONValue payload = JSONValue::object(
        {{"type", "vt-highlight"}, {"xPct", 41.25}, {"yPct", 17.5}, {"bodyScreenWidth", 600}, {"cornerRadius", 12}});
    for (auto _ : state) {
        auto script = PageMessages::buildEventScript(payload, WebChannel::fromCanvas, "postToFrame(id:payload:)");
        benchmark::DoNotOptimize(script->data());
    }
}
BENCHMARK(BM_HighlightEventScript);

// Each pass draws a new token and fills it into the template, so both costs are in the figure. The
// placeholder sits behind 20,000 characters, with 1,000 more after it.
void BM_BridgeScriptForOneWebView(benchmark::State& state) {
    const std::string scriptTemplate = std::string(20000, 'x') + "\"__VT_BRIDGE_TOKEN__\"" + std::string(1000, 'y');
    for (auto _ : state) {
        auto t = PageMessages::newBridgeToken();
        auto source = PageMessages::bridgeScriptSource(scriptTemplate, *t);
        benchmark::DoNotOptimize(source->data());
    }
}
BENCHMARK(BM_BridgeScriptForOneWebView);

} // namespace

// The library's own main: repetitions interleave here only if the command line asks for it.
BENCHMARK_MAIN();
