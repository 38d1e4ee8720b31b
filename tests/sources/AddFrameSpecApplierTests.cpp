#include "sources/AddFrameSpecApplier.hpp"

#include <glib.h>
#include <gtest/gtest.h>

namespace vantora {
namespace {

using A = AddFrameSpecApplier;

// Hands out ids "id-1", "id-2", … and numbers from 7 up, and records the order of the calls.
struct Counters {
    std::vector<std::string> calls;
    int ids = 0;
    std::int64_t nextNum = 7;
    A::GenerateId generateId() {
        return [this] {
            calls.push_back("id");
            return "id-" + std::to_string(++ids);
        };
    }
    A::AllocateNum allocateNum() {
        return [this] {
            calls.push_back("num");
            return nextNum++;
        };
    }
};

std::vector<FrameModel> applySpec(const JSONObject& spec, std::int64_t existing = 0, ViewportModel viewport = {},
                              Counters* counters = nullptr, const A::CaptureRecipeReader& reader = {}) {
    Counters local;
    Counters& c = counters ? *counters : local;
    return A::frames(spec, existing, viewport, c.allocateNum(), c.generateId(), reader);
}

JSONObject object(std::initializer_list<std::pair<const std::string, JSONValue>> members) { return JSONObject(members); }

// Screen x of a frame's origin at the default viewport (scale 1, pan 80, 80).
double screenX(const FrameModel& f) { return f.x + 80; }

TEST(AddFrameSpecApplier, AWebSpecMakesOneFrameAtTheNextSlotInFrontOfTheViewport) {
    const auto frames = applySpec(object({{"kind", "web"}, {"url", "  localhost:3000 \n"}}));
    ASSERT_EQ(frames.size(), 1u);
    const FrameModel& f = frames[0];
    EXPECT_EQ(f.url, "http://localhost:3000");
    EXPECT_EQ(f.label, "http://localhost:3000");
    EXPECT_EQ(f.w, 1280);
    EXPECT_EQ(f.h, 800);
    EXPECT_EQ(f.x, 0);
    EXPECT_EQ(f.y, 0);
    EXPECT_EQ(f.id, "id-1");
    EXPECT_EQ(f.num, 7);
    EXPECT_FALSE(f.isImage);
    EXPECT_FALSE(f.filePath);
    EXPECT_TRUE(f.extras.empty());

    // Three frames already there: screen x = 80 + 648 × 3.
    const auto fourth = applySpec(object({{"kind", "web"}, {"url", "localhost:3000"}}), 3);
    ASSERT_EQ(fourth.size(), 1u);
    EXPECT_EQ(fourth[0].x, 1944);
    EXPECT_EQ(fourth[0].y, 0);
}

TEST(AddFrameSpecApplier, WebSpecsReadLabelAndSizeWithDefaults) {
    struct Case {
        const char* name;
        JSONObject spec;
        const char* url;
        const char* label;
        double w, h;
    };
    const std::vector<Case> cases = {
        {"label trimmed", object({{"kind", "web"}, {"url", "example.com"}, {"label", "  Home\t"}, {"w", 390}, {"h", 844}}),
         "https://example.com", "Home", 390, 844},
        {"blank label gives the address", object({{"kind", "web"}, {"url", "example.com"}, {"label", " \n "}}),
         "https://example.com", "https://example.com", 1280, 800},
        {"sizes that are not numbers", object({{"kind", "web"}, {"url", "a.b"}, {"w", "800"}, {"h", true}}),
         "https://a.b", "https://a.b", 1280, 800},
        {"fractional sizes are read as given", object({{"kind", "web"}, {"url", "a.b"}, {"w", 1000.5}, {"h", 600.25}}),
         "https://a.b", "https://a.b", 1000.5, 600.25},
        {"Unicode blanks and line ends trimmed", object({{"kind", "web"}, {"url", "\u00A0\u2028 localhost:8080\u3000\r\n"}}),
         "http://localhost:8080", "http://localhost:8080", 1280, 800},
        {"kind url defaults to https", object({{"kind", "url"}, {"url", "site"}}), "https://site", "https://site", 1280, 800},
        {"kind url keeps localhost on https", object({{"kind", "url"}, {"url", "localhost:3000"}}),
         "https://localhost:3000", "https://localhost:3000", 1280, 800},
        {"kind local defaults to http", object({{"kind", "local"}, {"url", "site"}}), "http://site", "http://site", 1280, 800},
        {"kind local keeps https", object({{"kind", "local"}, {"url", "HTTPS://Site"}}), "HTTPS://Site", "HTTPS://Site", 1280, 800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frames = applySpec(c.spec);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].url, c.url);
        EXPECT_EQ(frames[0].label, c.label);
        EXPECT_EQ(frames[0].w, c.w);
        EXPECT_EQ(frames[0].h, c.h);
    }
}

TEST(AddFrameSpecApplier, AddressRulesTestALowerCasedCopyAndKeepTheUsersCase) {
    struct Case {
        const char* input;
        const char* web;
        const char* http;
    };
    const std::vector<Case> cases = {
        {"localhost:3000", "http://localhost:3000", "http://localhost:3000"},
        {"LOCALHOST:3000", "http://LOCALHOST:3000", "http://LOCALHOST:3000"},
        {"localhost", "http://localhost", "http://localhost"},
        {"127.0.0.1", "http://127.0.0.1", "http://127.0.0.1"},
        {"127.0.0.1:5173/x", "http://127.0.0.1:5173/x", "http://127.0.0.1:5173/x"},
        {"0.0.0.0", "http://0.0.0.0", "http://0.0.0.0"},
        {"0.0.0.0:8000", "http://0.0.0.0:8000", "http://0.0.0.0:8000"},
        {"[::1]:8080", "http://[::1]:8080", "http://[::1]:8080"},
        {"[::1]", "http://[::1]", "http://[::1]"},
        {"localhost/docs", "https://localhost/docs", "http://localhost/docs"},
        {"::1", "https://::1", "http://::1"},
        {"localhost.example.com", "https://localhost.example.com", "http://localhost.example.com"},
        {"HTTPS://Site", "HTTPS://Site", "HTTPS://Site"},
        {"Http://Site", "Http://Site", "Http://Site"},
        {"example.com/Path", "https://example.com/Path", "http://example.com/Path"},
        {"ftp://files", "https://ftp://files", "http://ftp://files"},
        {"file:///etc/passwd", "https://file:///etc/passwd", "http://file:///etc/passwd"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(A::normalizeWebPageAddress(c.input), c.web) << c.input;
        EXPECT_EQ(A::normalizeHTTPScheme(c.input), c.http) << c.input;
    }
    EXPECT_EQ(A::normalizeSchemeDefaulting("site", "https://"), "https://site");
    EXPECT_EQ(A::normalizeSchemeDefaulting("HTTP://x", "https://"), "HTTP://x");
}

TEST(AddFrameSpecApplier, OnlyAnAddressWhoseParsedHostIsThisComputerGetsPlainHttp) {
    EXPECT_EQ(A::normalizeWebPageAddress("localhost:3000@evil.test"), "https://localhost:3000@evil.test");
    EXPECT_EQ(A::normalizeWebPageAddress("127.0.0.1:80@evil.test/x"), "https://127.0.0.1:80@evil.test/x");
    EXPECT_EQ(A::normalizeWebPageAddress("localhost:3000/x"), "http://localhost:3000/x");
}

TEST(AddFrameSpecApplier, WebSpecsWithAddressesThatAreNotWebPagesMakeNoFrame) {
    for (const std::string& url : {std::string("javascript:alert(1)"), std::string("file:///etc/passwd"),
                                  std::string("data:text/html,x"), std::string("localhost:@127.0.0.1:1/x"),
                                  std::string("a.test/\nb"), "a.test/" + std::string(9000, 'x')}) {
        JSONObject spec{{"kind", JSONValue("web")}, {"url", JSONValue(url)}};
        EXPECT_TRUE(A::frames(spec, 0, ViewportModel(), [] { return std::int64_t(1); }, [] { return std::string("f"); })
                        .empty())
            << url.substr(0, 40);
    }
    JSONObject named{{"kind", JSONValue("web")}, {"url", JSONValue("example.com")}, {"label", JSONValue("a\nb")}};
    EXPECT_TRUE(A::frames(named, 0, ViewportModel(), [] { return std::int64_t(1); }, [] { return std::string("f"); }).empty());
}

TEST(AddFrameSpecApplier, GitHubSpecsMakeOneFramePerFileWithPreviewOrSchemeAddresses) {
    const std::string preview(A::gitHubPreviewPrefix);
    struct Case {
        const char* name;
        JSONObject spec;
        std::vector<std::pair<std::string, std::string>> urlsAndLabels;
    };
    const std::vector<Case> cases = {
        {"public, empty branch",
         object({{"kind", "github"}, {"owner", "octo"}, {"repo", "site"}, {"branch", ""}, {"files", JSONValue::array({"docs/Index.HTML"})}}),
         {{preview + "octo/site/blob/main/docs/Index.HTML", "Index"}}},
        {"public, nothing encoded",
         object({{"kind", "github"}, {"owner", "octo"}, {"repo", "my site"}, {"branch", "dev/x"}, {"files", JSONValue::array({"a b/é.htm"})}}),
         {{preview + "octo/my site/blob/dev/x/a b/é.htm", "é"}}},
        {"authenticated",
         object({{"kind", "github"}, {"owner", "octo"}, {"repo", "site"}, {"authenticated", true}, {"files", JSONValue::array({"/a b//c.html"})}}),
         {{"vt-github://octo/site/main/a%20b/c.html", "c"}}},
        {"a token string counts as authenticated",
         object({{"kind", "github"}, {"owner", "Octo Org"}, {"repo", "r/é"}, {"branch", "feature/x"}, {"token", "ghp_x"},
                 {"files", JSONValue::array({"index.html", "docs/"})}}),
         {{"vt-github://Octo Org/r%2F%C3%A9/feature%2Fx/index.html", "index"},
          {"vt-github://Octo Org/r%2F%C3%A9/feature%2Fx/docs", "docs"}}},
        {"an empty token or a non-boolean flag does not",
         object({{"kind", "github"}, {"owner", "o"}, {"repo", "r"}, {"token", ""}, {"authenticated", 1}, {"files", JSONValue::array({"p.html"})}}),
         {{preview + "o/r/blob/main/p.html", "p"}}},
        {"authenticated false",
         object({{"kind", "github"}, {"owner", "o"}, {"repo", "r"}, {"authenticated", false}, {"files", JSONValue::array({"p.html"})}}),
         {{preview + "o/r/blob/main/p.html", "p"}}},
        {"no files", object({{"kind", "github"}, {"owner", "o"}, {"repo", "r"}, {"files", JSONValue::array()}}), {}},
        {"files not all strings", object({{"kind", "github"}, {"owner", "o"}, {"repo", "r"}, {"files", JSONValue::array({"a.html", 3})}}), {}},
        {"files missing", object({{"kind", "github"}, {"owner", "o"}, {"repo", "r"}}), {}},
        {"owner empty", object({{"kind", "github"}, {"owner", ""}, {"repo", "r"}, {"files", JSONValue::array({"a.html"})}}), {}},
        {"repo missing", object({{"kind", "github"}, {"owner", "o"}, {"files", JSONValue::array({"a.html"})}}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frames = applySpec(c.spec);
        ASSERT_EQ(frames.size(), c.urlsAndLabels.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].url, c.urlsAndLabels[i].first);
            EXPECT_EQ(frames[i].label, c.urlsAndLabels[i].second);
            EXPECT_FALSE(frames[i].isImage);
        }
    }
}

TEST(AddFrameSpecApplier, GitHubFramesTakeConsecutiveSlotsAndTheSpecsSize) {
    const auto spec = object({{"kind", "github"}, {"owner", "o"}, {"repo", "r"}, {"w", 1280}, {"h", 720},
                              {"files", JSONValue::array({"a.html", "b.html", "c.html"})}});
    const auto frames = applySpec(spec);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(screenX(frames[0]), 80);
    EXPECT_EQ(screenX(frames[1]), 728);
    EXPECT_EQ(screenX(frames[2]), 1376);
    for (const auto& f : frames) {
        EXPECT_EQ(f.w, 1280);
        EXPECT_EQ(f.h, 720);
        EXPECT_EQ(f.y, 0);
    }
}

TEST(AddFrameSpecApplier, BasenameStrippingHTML) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"docs/Index.HTML", "Index"}, {"/a b//c.html", "c"}, {"page.htm", "page"}, {"page.HtM", "page"},
        {"a/b/", "b"},                {"notes.html.txt", "notes.html.txt"}, {"x.htmlx", "x.htmlx"},
        {".html", ""},                {"", ""},                   {"//", "//"},    {"a.shtml", "a.shtml"},
    };
    for (const auto& [path, label] : cases) EXPECT_EQ(A::basenameStrippingHTML(path), label) << path;
}

TEST(AddFrameSpecApplier, DropOriginStepsInScreenPointsWhateverTheScale) {
    struct Case {
        std::int64_t index;
        double width;
        std::int64_t existing;
        ViewportModel viewport;
        Point world;
    };
    ViewportModel zoomed;
    zoomed.scale = 0.5;
    zoomed.panX = 100;
    zoomed.panY = -20;
    ViewportModel broken;
    broken.scale = 0;
    broken.panX = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {0, 1280, 0, {}, {0, 0}},
        {2, 1280, 0, {}, {1296, 0}},
        {0, 390, 0, {}, {0, 0}},
        {1, 390, 0, {}, {438, 0}},          // 80 + (390 + 48) = 518 on screen
        {1, 390, 2, {}, {1314, 0}},         // slot 3
        {1, 1280, 0, zoomed, {1256, 200}},  // screen (728, 80) → ((728 − 100) / 0.5, (80 + 20) / 0.5)
        {0, 1280, 0, broken, {0, 0}},       // an unusable viewport reads as the default one
    };
    for (const auto& c : cases) {
        EXPECT_EQ(A::dropOrigin(c.index, c.width, c.existing, c.viewport), c.world)
            << c.index << " " << c.width << " " << c.existing;
    }
}

TEST(AddFrameSpecApplier, ImageItemsAreSizedFromTheirNaturalSize) {
    struct Case {
        const char* name;
        JSONObject item;
        double w, h;
        double natW, natH;  // as stored in extras
    };
    const std::vector<Case> cases = {
        {"wide photo", object({{"dataURL", "data:x"}, {"natW", 3000}, {"natH", 2000}}), 1440, 960, 3000, 2000},
        {"no natH", object({{"dataURL", "data:x"}, {"natW", 800}}), 800, 800, 800, 0},
        {"no natW", object({{"dataURL", "data:x"}, {"natH", 500}}), 1280, 800, 0, 500},
        {"nothing", object({{"dataURL", "data:x"}}), 1280, 800, 0, 0},
        {"natW not a number", object({{"dataURL", "data:x"}, {"natW", "800"}, {"natH", 600}}), 1280, 800, 0, 600},
        {"negative natW", object({{"dataURL", "data:x"}, {"natW", -5}, {"natH", 600}}), 1280, 800, -5, 600},
        {"half rounds away from zero", object({{"dataURL", "data:x"}, {"natW", 2880}, {"natH", 1001}}), 1440, 501, 2880, 1001},
        {"small picture", object({{"dataURL", "data:x"}, {"natW", 390}, {"natH", 844}}), 390, 844, 390, 844},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frames = applySpec(object({{"kind", "image"}, {"images", JSONValue::array({c.item})}}));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].w, c.w);
        EXPECT_EQ(frames[0].h, c.h);
        EXPECT_EQ(frames[0].extras.at("natW"), JSONValue(c.natW));
        EXPECT_EQ(frames[0].extras.at("natH"), JSONValue(c.natH));
        EXPECT_EQ(frames[0].extras.at("imgUrl"), JSONValue("data:x"));
        EXPECT_TRUE(frames[0].isImage);
        EXPECT_FALSE(frames[0].filePath);
    }
}

TEST(AddFrameSpecApplier, AnItemWithoutPictureKeepsItsSlotAndUsesNoIdOrNumber) {
    Counters counters;
    const auto items = JSONValue::array({object({{"name", "lost.png"}, {"dataURL", ""}}),
                                         object({{"name", "kept.png"}, {"dataURL", "data:y"}, {"natW", 390}, {"natH", 844}}),
                                         object({{"name", "no-url.png"}})});
    const auto frames = applySpec(object({{"kind", "image"}, {"images", items}}), 2, {}, &counters);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].label, "kept");
    EXPECT_EQ(screenX(frames[0]), 80 + (390 + 48) * 3);  // slot existing + 1
    EXPECT_EQ(counters.calls, (std::vector<std::string>{"id", "num"}));
    EXPECT_EQ(frames[0].num, 7);
}

TEST(AddFrameSpecApplier, IdsThenNumbersAreDrawnOncePerRecordInOutputOrder) {
    Counters counters;
    const auto spec = object({{"kind", "github"}, {"owner", "o"}, {"repo", "r"}, {"files", JSONValue::array({"a", "b", "c"})}});
    const auto frames = applySpec(spec, 0, {}, &counters);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(counters.calls, (std::vector<std::string>{"id", "num", "id", "num", "id", "num"}));
    EXPECT_EQ(frames[0].id, "id-1");
    EXPECT_EQ(frames[2].id, "id-3");
    EXPECT_EQ(frames[0].num, 7);
    EXPECT_EQ(frames[2].num, 9);
}

TEST(AddFrameSpecApplier, ImageLabelsFollowBatchPageNameAndFallback) {
    const auto page = [](const char* file, double number, double count) {
        return JSONValue::object({{"fileName", file}, {"pageNumber", number}, {"pageCount", count}});
    };
    struct Case {
        const char* name;
        std::optional<std::string> batch;
        JSONObject item;
        const char* label;
        bool keepsPage;
    };
    const std::vector<Case> cases = {
        {"name with extension, underscores and dashes", std::nullopt,
         object({{"dataURL", "d"}, {"name", "my_cool-shot.final.png"}}), "my cool shot.final", false},
        {"name that is only an extension", std::nullopt, object({{"dataURL", "d"}, {"name", ".png"}}), "screenshot", false},
        {"no name", std::nullopt, object({{"dataURL", "d"}}), "screenshot", false},
        {"name ending in a dot", std::nullopt, object({{"dataURL", "d"}, {"name", "draft."}}), "draft.", false},
        {"name is not trimmed", std::nullopt, object({{"dataURL", "d"}, {"name", " a b .png"}}), " a b ", false},
        {"batch label wins", std::string("  Flow  "), object({{"dataURL", "d"}, {"name", "x.png"}}), "Flow", false},
        {"blank batch label is ignored", std::string(" \n"), object({{"dataURL", "d"}, {"name", "x.png"}}), "x", false},
        {"PDF page with batch label", std::string("Deck"),
         object({{"dataURL", "d"}, {"name", "deck · Page 3"}, {"label", "deck · Page 3"}, {"pdfPage", page("deck.pdf", 3, 5)}}),
         "Deck \u00B7 Page 3", true},
        {"PDF page without batch label takes its own label", std::nullopt,
         object({{"dataURL", "d"}, {"name", "deck.pdf"}, {"label", "  deck · Page 3 "}, {"pdfPage", page("deck.pdf", 3, 5)}}),
         "deck \u00B7 Page 3", true},
        {"PDF page with blank label falls back to the name", std::nullopt,
         object({{"dataURL", "d"}, {"name", "deck_p3.png"}, {"label", " "}, {"pdfPage", page("deck.pdf", 3, 3)}}),
         "deck p3", true},
        {"an item label without a PDF page is ignored", std::nullopt,
         object({{"dataURL", "d"}, {"name", "shot.png"}, {"label", "Other"}}), "shot", false},
        {"page number past the page count", std::string("Deck"),
         object({{"dataURL", "d"}, {"name", "deck.png"}, {"label", "L"}, {"pdfPage", page("deck.pdf", 6, 5)}}), "Deck", false},
        {"file name with a folder part", std::nullopt,
         object({{"dataURL", "d"}, {"name", "deck.png"}, {"label", "L"}, {"pdfPage", page("dir/deck.pdf", 1, 3)}}), "deck", false},
        {"page number 0", std::nullopt,
         object({{"dataURL", "d"}, {"name", "deck.png"}, {"pdfPage", page("deck.pdf", 0, 3)}}), "deck", false},
        {"empty file name", std::nullopt,
         object({{"dataURL", "d"}, {"name", "deck.png"}, {"pdfPage", page("", 1, 3)}}), "deck", false},
        {"fractional page number", std::nullopt,
         object({{"dataURL", "d"}, {"name", "deck.png"}, {"pdfPage", page("deck.pdf", 1.5, 3)}}), "deck", false},
        {"page number given as text", std::nullopt,
         object({{"dataURL", "d"}, {"name", "deck.png"},
                 {"pdfPage", JSONValue::object({{"fileName", "deck.pdf"}, {"pageNumber", "1"}, {"pageCount", 3}})}}),
         "deck", false},
        {"pdfPage not an object", std::nullopt,
         object({{"dataURL", "d"}, {"name", "deck.png"}, {"label", "L"}, {"pdfPage", "deck.pdf#1"}}), "deck", false},
        {"pdfPage missing its count", std::nullopt,
         object({{"dataURL", "d"}, {"name", "deck.png"}, {"pdfPage", JSONValue::object({{"fileName", "a.pdf"}, {"pageNumber", 1}})}}),
         "deck", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JSONObject spec = object({{"kind", "image"}, {"images", JSONValue::array({c.item})}});
        if (c.batch) spec["label"] = *c.batch;
        const auto frames = applySpec(spec);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].label, c.label);
        EXPECT_EQ(frames[0].url, std::string("image://") + c.label);
        EXPECT_EQ(frames[0].extras.count("pdfPage"), c.keepsPage ? 1u : 0u);
    }
}

TEST(AddFrameSpecApplier, AKeptPDFPageIsStoredWithExactlyItsThreeKeys) {
    const auto item = object({{"dataURL", "d"}, {"name", "n"},
                              {"pdfPage", JSONValue::object({{"fileName", "a.pdf"}, {"pageNumber", 2.0}, {"pageCount", 4},
                                                             {"extra", "dropped"}})}});
    const auto frames = applySpec(object({{"kind", "image"}, {"images", JSONValue::array({item})}}));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].extras.at("pdfPage"),
              JSONValue::object({{"fileName", "a.pdf"}, {"pageNumber", 2}, {"pageCount", 4}}));
}

TEST(AddFrameSpecApplier, ACaptureRecipeIsKeptOnlyWhenItReadsAndValidates) {
    const auto recipe = JSONValue::object({{"platform", "ios"}, {"steps", JSONValue::array()}});
    const auto items = JSONValue::array({object({{"dataURL", "d"}, {"simulatorCapture", recipe}}),
                                         object({{"dataURL", "d"}, {"simulatorCapture", JSONValue::object({{"platform", 5}})}}),
                                         object({{"dataURL", "d"}, {"simulatorCapture", "not an object"}})});
    const auto spec = object({{"kind", "image"}, {"images", items}});
    int asked = 0;
    const A::CaptureRecipeReader reader = [&](const JSONValue& value) -> std::optional<JSONValue> {
        ++asked;
        const JSONValue* platform = value.find("platform");
        if (!platform || !platform->isString()) throw std::runtime_error("The recipe needs a platform.");
        JSONValue normalised = value;
        normalised.set("version", 1);
        return normalised;
    };
    const auto frames = applySpec(spec, 0, {}, nullptr, reader);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(asked, 2);  // the string is not an object and is not offered
    ASSERT_EQ(frames[0].extras.count("simulatorCapture"), 1u);
    EXPECT_EQ(*frames[0].extras.at("simulatorCapture").find("version"), JSONValue(1));
    EXPECT_EQ(frames[1].extras.count("simulatorCapture"), 0u);
    EXPECT_EQ(frames[2].extras.count("simulatorCapture"), 0u);
    // Without a reader the recipe cannot be checked and is left out; the frame is still made.
    const auto unchecked = applySpec(spec);
    ASSERT_EQ(unchecked.size(), 3u);
    EXPECT_EQ(unchecked[0].extras.count("simulatorCapture"), 0u);
}

TEST(AddFrameSpecApplier, UnreadableSpecsYieldNoFrames) {
    const std::vector<std::pair<const char*, JSONObject>> cases = {
        {"no kind", object({{"url", "a.b"}})},
        {"kind as a number", object({{"kind", 1}, {"url", "a.b"}})},
        {"unknown kind", object({{"kind", "pdf"}, {"url", "a.b"}})},
        {"kind in capitals", object({{"kind", "WEB"}, {"url", "a.b"}})},
        {"web without url", object({{"kind", "web"}})},
        {"web with blank url", object({{"kind", "web"}, {"url", " \n\t"}})},
        {"url not a string", object({{"kind", "web"}, {"url", JSONValue::array({"a.b"})}})},
        {"image without images", object({{"kind", "image"}})},
        {"images not an array", object({{"kind", "image"}, {"images", object({{"dataURL", "d"}})}})},
        {"images with a non-dictionary", object({{"kind", "image"}, {"images", JSONValue::array({object({{"dataURL", "d"}}), "d"})}})},
        {"images empty", object({{"kind", "image"}, {"images", JSONValue::array()}})},
    };
    for (const auto& [name, spec] : cases) {
        Counters counters;
        EXPECT_TRUE(applySpec(spec, 0, {}, &counters).empty()) << name;
        EXPECT_TRUE(counters.calls.empty()) << name;
    }
}

TEST(AddFrameSpecApplier, FrameIdsJoinMillisecondsAndTheDrawInShortestForm) {
    EXPECT_EQ(A::frameId(1'700'000'000'000, 0.25), "f17000000000000.25");
    EXPECT_EQ(A::frameId(1'700'000'000'123, 0.1), "f17000000001230.1");
    EXPECT_EQ(A::frameId(5, 0.123456789012345), "f50.123456789012345");
    EXPECT_EQ(A::frameId(5, 0.0), "f50");

    std::int64_t clock = 1'000;
    double draw = 0.5;
    const auto generate = A::idGenerator([&] { return clock++; }, [&] { return draw /= 2; });
    EXPECT_EQ(generate(), "f10000.25");
    EXPECT_EQ(generate(), "f10010.125");

    const std::int64_t before = g_get_real_time() / 1000;
    const std::string id = A::defaultIdGenerator();
    const std::int64_t after = g_get_real_time() / 1000;
    ASSERT_EQ(id.rfind("f", 0), 0u);
    // The millisecond part has as many digits as the clock; the rest is the draw ("0", "0.…" or "…e-…").
    const std::size_t digits = std::to_string(before).size();
    ASSERT_EQ(std::to_string(after).size(), digits);
    const std::int64_t millis = std::stoll(id.substr(1, digits));
    EXPECT_GE(millis, before);
    EXPECT_LE(millis, after);
    const double fraction = std::stod(id.substr(1 + digits));
    EXPECT_GE(fraction, 0);
    EXPECT_LT(fraction, 1);
    EXPECT_NE(A::defaultIdGenerator(), A::defaultIdGenerator());
}

TEST(AddFrameSpecApplier, TrimsUnicodeWhiteSpaceAndLineEnds) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  a b  ", "a b"},
        {"\t\r\n\v\f x \u0085", "x"},
        {"\u00A0\u2028\u2029\u3000x\u2003", "x"},
        {"\u200Bx", "\u200Bx"},  // a zero-width space is not white space
        {" \n ", ""},
        {"", ""},
        {"é", "é"},
    };
    for (const auto& [input, output] : cases) EXPECT_EQ(A::trimmed(input), output) << input;
}

} // namespace
} // namespace vantora
