// GitHub repositories as frames, against a loopback fake GitHub the tests start: the REST
// client's calls and texts, the "vt-github" address form and its request mapping, a page served
// with its style sheet, script and image, and the GitHub tab of the add-frame dialog. The token
// never follows a redirect (the fake checks every redirected request).

#include "frames/FrameWebView.hpp"
#include "model/JSONValue.hpp"
#include "platform/Keychain.hpp"
#include "sources/FileRow.hpp"
#include "sources/GitHubAPI.hpp"
#include "sources/GitHubFrameSchemeHandler.hpp"
#include "sources/GitHubFrameSource.hpp"
#include "sources/GitHubTabPanel.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/FakeGitHub.hpp"
#include "support/gui/RenderToPng.hpp"
#include "support/gui/WebScript.hpp"

#include <gtest/gtest.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

using namespace vantora;
using namespace std::chrono_literals;

namespace {

// Decoded once, before the tests run. The string is built with an explicit size because image data
// may contain zero bytes, and the buffer from GLib has to be released with g_free. The page test
// relies on the picture being 2 pixels wide.
const std::string tinyPNG = [] {
    gsize size = 0;
    guchar* bytes = g_base64_decode(
        "iVBORw0KGgoAAAANSUhEUgAAAAIAAAADCAYAAAC56t6BAAAAEUlEQVR4nGP4z8DwHwQZYAwAgr4N8xf4uoAAAAAASUVORK5CYII=", &size);
    std::string out(reinterpret_cast<char*>(bytes), size);
    g_free(bytes);
    return out;
}();

// Runs the code against an in-memory keyring and a fake server that accepts one token. The three
// repositories set up here cover a public one with mixed files, a private one without a stated
// default branch, and one with no pages.
class GitHubTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The raw pointer is kept before ownership moves to the helper, so that tests can add or
        // clear tokens. It is valid until TearDown removes the backend.
        auto backend = std::make_unique<InMemoryKeychain>();
        keychain = backend.get();
        KeychainHelper::setBackendForTesting(std::move(backend));
        FakeGitHub::Repo site;
        // The mix tests the page filter: .html and .htm count, also inside folders, while
        // README.md does not. LEGACY.HTML is missing from the expected list because the ending is
        // compared with its case.
        site.files = {{"index.html", "<html></html>"}, {"docs/about.htm", "x"}, {"README.md", "x"},
                      {"LEGACY.HTML", "x"}, {"B.html", "x"}, {"a.html", "x"}};
        fake.repos["acme/site"] = site;
        FakeGitHub::Repo secret;
        secret.isPrivate = true;
        // The server's answer then carries no default branch, which makes the client fall back to
        // "main".
        secret.defaultBranch = std::nullopt;
        secret.files = {{"index.html", "<p>secret</p>"}};
        fake.repos["acme/secret"] = secret;
        fake.repos["acme/empty"] = FakeGitHub::Repo{std::string("dev"), false, {{"README.md", "x"}}};
    }
    void TearDown() override { KeychainHelper::setBackendForTesting(nullptr); }

    using FakeGitHub = test::FakeGitHub;

    // Holds either the value or the error text of a finished call, so that tests can compare
    // failures as plain strings.
    template <class T>
    struct Outcome {
        std::optional<T> value;
        std::string error;
    };
    // Turns an asynchronous call into a blocking one by running the main loop until the task has
    // ended.
    template <class T>
    Outcome<T> run(Task<T> task) {
        Outcome<T> result;
        bool done = false;
        // The lambda captures nothing and takes all it needs as parameters. A coroutine keeps its
        // parameters in its own frame, whereas captures would live in the temporary lambda, which
        // is gone before the task resumes. The two pointers stay good because this function waits
        // for the flag.
        [](Task<T> t, Outcome<T>* out, bool* finished) -> Task<void> {
            try {
                out->value.emplace(co_await std::move(t));
            } catch (const GitHubAPI::GHError& error) {
                // The client's own errors give the text users read. Any other exception is marked
                // "transport: ", so a test can tell which kind it got.
                out->error = error.errorDescription();
            } catch (const std::exception& error) {
                out->error = std::string("transport: ") + error.what();
            }
            *finished = true;
        }(std::move(task), &result, &done).detach();
        EXPECT_TRUE(test::runMainLoopUntil([&] { return done; }));
        return result;
    }
    // Reduces an outcome to one string to compare. A result that is not text becomes "(a value)",
    // so an unexpected success shows up as a mismatch instead of an empty error.
    template <class T>
    static std::string say(const Outcome<T>& outcome) {
        if constexpr (std::is_same_v<T, std::string>) {
            return outcome.value ? *outcome.value : outcome.error;
        } else {
            return outcome.value ? std::string("(a value)") : outcome.error;
        }
    }

    InMemoryKeychain* keychain = nullptr;
    FakeGitHub fake{"ghp_secret"};
};

} // namespace

TEST_F(GitHubTest, TheClientReadsTheDefaultBranchAndListsSortedHtmlPages) {
    ASSERT_EQ(say(run(GitHubAPI::fetchDefaultBranch("acme", "site", ""))), "main");
    auto files = run(GitHubAPI::fetchHtmlFiles("acme", "site", "main", ""));
    ASSERT_TRUE(files.value) << files.error;
    // The order is by character code, where capitals come before small letters: B.html stands
    // ahead of a.html.
    EXPECT_EQ(*files.value,
              (std::vector<std::string>{"B.html", "a.html", "docs/about.htm", "index.html"}));
    ASSERT_FALSE(fake.requests.empty());
    EXPECT_EQ(fake.requests.back().path, "/repos/acme/site/git/trees/main");
    // The recursive query returns files in all folders with one request, which is how
    // docs/about.htm is found.
    EXPECT_EQ(fake.requests.back().query, "recursive=1");
    EXPECT_EQ(fake.requests.back().accept, "application/vnd.github+json");
    // An empty token means that no Authorization header is sent at all, not one with an empty
    // value.
    EXPECT_FALSE(fake.requests.back().authorization.has_value());
    // A missing default branch reads "main"; a private repository needs the token.
    EXPECT_EQ(say(run(GitHubAPI::fetchDefaultBranch("acme", "secret", "ghp_secret"))), "main");
    EXPECT_EQ(fake.requests.back().authorization, "Bearer ghp_secret");
}

TEST_F(GitHubTest, TheClientAnswersWithTheTextsUsersRead) {
    const std::string notFound = "repo not found \u2014 if private, add a GitHub token in Settings";
    EXPECT_EQ(say(run(GitHubAPI::fetchDefaultBranch("acme", "missing", ""))), notFound);
    // A private repository without a token reads exactly like a missing one, so the text has to
    // cover both cases.
    EXPECT_EQ(say(run(GitHubAPI::fetchDefaultBranch("acme", "secret", ""))), notFound);
    fake.forcedStatus["/repos/acme/site"] = 401;
    EXPECT_EQ(say(run(GitHubAPI::fetchDefaultBranch("acme", "site", "bad"))), "api error 401");
    fake.forcedStatus["/repos/acme/site"] = 403;
    EXPECT_EQ(say(run(GitHubAPI::fetchDefaultBranch("acme", "site", ""))), "api error 403");
    // A 404 for the file tree is reported as a plain API error. The "not found" text belongs to
    // the repository lookup, where a token could help.
    fake.forcedStatus["/repos/acme/site/git/trees/gone"] = 404;
    EXPECT_EQ(say(run(GitHubAPI::fetchHtmlFiles("acme", "site", "gone", ""))), "api error 404");
    EXPECT_EQ(say(run(GitHubAPI::fetchHtmlFiles("acme", "empty", "dev", ""))), "no html files found in repo");

    // Refused names cost no request.
    const auto before = fake.requests.size();
    // These fail the client's own name check: the two dot names, 101 characters where 100 is the
    // limit, and a blank. The request count taken before the loop proves that nothing was sent.
    for (const std::string& owner : std::vector<std::string>{".", "..", std::string(101, 'a'), "a b"}) {
        EXPECT_EQ(say(run(GitHubAPI::fetchDefaultBranch(owner, "site", ""))), notFound) << owner;
    }
    // Branch names are checked as well: two dots in a row and an empty name both give the "not
    // found" text without a request.
    EXPECT_EQ(say(run(GitHubAPI::fetchHtmlFiles("acme", "site", "release..2", ""))), notFound);
    EXPECT_EQ(say(run(GitHubAPI::fetchHtmlFiles("acme", "site", "", ""))), notFound);
    EXPECT_EQ(fake.requests.size(), before);
    EXPECT_TRUE(GitHubAPI::isValidName(std::string(100, 'a')));
    // A token a header cannot carry is refused before anything is sent.
    EXPECT_EQ(say(run(GitHubAPI::fetchDefaultBranch("acme", "site", "ghp\r\nX-Evil: 1"))),
              std::string("transport: ") + GitHubAPI::invalidTokenText);
    EXPECT_EQ(fake.requests.size(), before);
    // A body that is not the expected record.
    EXPECT_THROW(GitHubAPI::htmlPaths("not json"), GitHubAPI::GHError);
    // Valid JSON is not enough: an entry that has a path and nothing else is refused instead of
    // being listed as a page.
    EXPECT_THROW(GitHubAPI::htmlPaths(R"({"tree":[{"path":"a.html"}]})"), GitHubAPI::GHError);
}

TEST_F(GitHubTest, ARedirectNeverCarriesTheToken) {
    fake.redirects["/repos/acme/moved"] = "/repos/acme/site";
    ASSERT_EQ(say(run(GitHubAPI::fetchDefaultBranch("acme", "moved", "ghp_secret"))), "main");
    // The client does follow the redirect, once, and reaches the public repository without a
    // token. The first request in the list is the one to the original address and must have
    // carried it.
    EXPECT_EQ(fake.redirectedRequests, 1);
    EXPECT_FALSE(fake.tokenSeenAfterRedirect);
    EXPECT_EQ(fake.requests.front().authorization, "Bearer ghp_secret") << "the API address itself gets the token";
}

TEST(GitHubFrameSourceTest, AddressesAreBuiltParsedAndMappedToContentsRequests) {
    // The slash in the branch is written as %2F so that the branch stays a single segment and the
    // rest can be read as the path. Leading and doubled slashes in the path are dropped, and a
    // blank becomes %20.
    EXPECT_EQ(GitHubFrameSource::frameURL("acme", "my site", "feature/x", "/docs//index.html"),
              "vt-github://acme/my%20site/feature%2Fx/docs/index.html");
    // Characters outside ASCII are encoded byte by byte from UTF-8, so the accented letter becomes
    // %C3%A9.
    EXPECT_EQ(GitHubFrameSource::frameURL("acme", "site", "main", "caf\u00e9.html"), "vt-github://acme/site/main/caf%C3%A9.html");
    // Parsing undoes the encoding and keeps owner, repository and branch; the file path is not
    // part of the source. An address without a file, or with another scheme, is refused.
    auto parsed = GitHubFrameSource::fromURL("vt-github://acme/my%20site/feature%2Fx/a.html");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, (GitHubFrameSource{"acme", "my site", "feature/x"}));
    EXPECT_FALSE(GitHubFrameSource::fromURL("vt-github://acme/site/main"));
    EXPECT_FALSE(GitHubFrameSource::fromURL("https://acme/site/main/a.html"));

    // A fixed base address makes the expected strings below predictable. It is a process-wide
    // variable, so it is removed again once the mapping checks are done.
    g_setenv("VANTORA_GITHUB_API_URL", "http://127.0.0.1:9", TRUE);
    const GitHubFrameSource source{"acme", "site", "main"};
    struct Case {
        const char* address;
        const char* expected;  // the contents address, or the refusal text
    };
    // An address with the source's own repository and branch loses that prefix. Any other path
    // counts from the repository root, which is how a page's "/css/x.css" is found;
    // "other/main/x.html" thus becomes folders in the same repository, not a second repository. A
    // wrong owner, a user part or another scheme is refused as a resource. Encoded slashes, dots
    // and backslashes are judged after decoding and refused as a path, and so is an empty path.
    for (const Case& c : {
             Case{"vt-github://acme/site/main/docs/a.html", "http://127.0.0.1:9/repos/acme/site/contents/docs/a.html?ref=main"},
             Case{"vt-github://acme/css/x.css", "http://127.0.0.1:9/repos/acme/site/contents/css/x.css?ref=main"},
             Case{"vt-github://acme/other/main/x.html", "http://127.0.0.1:9/repos/acme/site/contents/other/main/x.html?ref=main"},
             Case{"vt-github://someone/site/main/a.html", "Invalid repository resource."},
             Case{"vt-github://user:pw@acme/site/main/a.html", "Invalid repository resource."},
             Case{"https://acme/site/main/a.html", "Invalid repository resource."},
             Case{"vt-github://acme/site/main/a%2Fb.html", "Invalid repository path."},
             Case{"vt-github://acme/site/main/%2E%2E/x.html", "Invalid repository path."},
             Case{"vt-github://acme/site/main/a%5Cb.html", "Invalid repository path."},
             Case{"vt-github://acme/site/main/", "Invalid repository path."},
         }) {
        // Blanks and line breaks around a saved token are trimmed, so the header holds "Bearer
        // ghp_x".
        auto mapped = source.request(c.address, " ghp_x \n");
        // The mapping returns either a request or a refusal text, and the expected string is
        // compared with whichever came back.
        if (auto* request = std::get_if<GitHubHTTPRequest>(&mapped)) {
            EXPECT_EQ(request->url, c.expected) << c.address;
            EXPECT_EQ(request->headers["Authorization"], "Bearer ghp_x");
            EXPECT_EQ(request->headers["Accept"], "application/vnd.github.raw+json");
            EXPECT_EQ(request->headers["User-Agent"], "Vantora");
        } else {
            EXPECT_EQ(std::get<std::string>(mapped), c.expected) << c.address;
        }
    }
    // A repository name with separators never reaches the API path.
    EXPECT_EQ(std::get<std::string>(GitHubFrameSource{"acme", "../x", "main"}.request("vt-github://acme/a.html", "t")),
              "Invalid repository resource.");
    // Trimming makes the second token empty like the first; the last two keep a blank or a control
    // character inside and cannot be used in a header.
    for (const char* token : {"", "  ", "a b", "a\x01"}) {
        EXPECT_EQ(std::get<std::string>(source.request("vt-github://acme/site/main/a.html", token)),
                  "Enter a valid key without spaces or line breaks.");
    }
    g_unsetenv("VANTORA_GITHUB_API_URL");
    // The type follows from the file's ending, with a character set added for text. A name without
    // an ending falls back to plain bytes.
    EXPECT_EQ(GitHubFrameSchemeHandler::contentType("vt-github://a/b/c/x.css"), "text/css; charset=utf-8");
    EXPECT_EQ(GitHubFrameSchemeHandler::contentType("vt-github://a/b/c/README"), "application/octet-stream");
    EXPECT_EQ(GitHubFrameSchemeHandler::contentType("vt-github://a/b/c/p.png"), "image/png");
}

namespace {

// A window showing one frame page, loaded through the handler under test for as long as the object
// lives.
struct PageScene {
    explicit PageScene(const std::string& address) {
        // The factory is shared by all frame views, so it is installed before the view is made.
        // Each scene sets it again, which lets a new scene work after an earlier one has cleared
        // it.
        FrameWebView::setGitHubHandlerFactory(&GitHubFrameSchemeHandler::handlerFor);
        view = std::make_unique<FrameWebView>(std::nullopt);
        window.set_default_size(400, 300);
        window.set_child(*Glib::wrap(view->widget()));
        window.present();
        view->loadAddress(address);
    }
    // Tear-down runs in the opposite order: the widget leaves the window, the view is destroyed,
    // and then the factory is removed, so no view of this scene outlives its handler.
    ~PageScene() {
        window.unset_child();
        view.reset();
        FrameWebView::setGitHubHandlerFactory({});
    }
    // The result is text, so scripts wrap numbers and booleans in String() before the tests
    // compare them.
    std::string eval(const std::string& script) { return test::evaluateScript(view->webView(), script); }
    Gtk::Window window;
    std::unique_ptr<FrameWebView> view;
};

// The style sheet's address is relative to the page, while the script's starts with a slash and
// resolves to the owner's root without repository and branch. Together they cover both address
// forms the mapping accepts.
std::string pageWithResources(int images) {
    std::string html = "<html><head><link rel=stylesheet href='css/site.css'><script src='/js/app.js'></script></head><body>";
    // The number in the query gives each image an address of its own, so they cannot be served as
    // one resource. With 0 the loop adds none and the final image remains.
    for (int i = 0; i < images; ++i) html += "<img src='img/dot.png?" + std::to_string(i) + "'>";
    return html + "<img id=last src='img/dot.png'></body></html>";
}

} // namespace

TEST_F(GitHubTest, AFramePageLoadsWithItsStyleScriptAndImagesFromTheRepository) {
    VANTORA_REQUIRE_DISPLAY();
    keychain->items["gh_token"] = "ghp_secret";
    auto& repo = fake.repos["acme/secret"];
    repo.files["index.html"] = pageWithResources(0);
    repo.files["css/site.css"] = "body { background: rgb(1, 2, 3); }";
    repo.files["js/app.js"] = "window.appRan = 'yes';";
    repo.files["img/dot.png"] = tinyPNG;
    // Both counters are running totals, so the test compares differences and not absolute values.
    const auto readsBefore = GitHubFrameSchemeHandler::keyringReads();
    const auto sessionsBefore = gitHubSessionsMade();
    PageScene scene("vt-github://acme/secret/main/index.html");
    // A complete document is not enough, since a broken image also ends loading. The natural width
    // is 2 only when the picture was delivered and decoded. On a timeout the page and the first
    // request are printed.
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        return scene.eval("String(document.readyState === 'complete' && document.getElementById('last') && "
                          "document.getElementById('last').naturalWidth)") == "2";
    }, 60s)) << scene.eval("location.href") << scene.eval("document.documentElement.outerHTML") << " requests: " << fake.requests.size() << " " << fake.requests.front().path << " " << fake.requests.front().authorization.value_or("-");
    EXPECT_EQ(scene.eval("getComputedStyle(document.body).backgroundColor"), "rgb(1, 2, 3)");
    EXPECT_EQ(scene.eval("String(window.appRan)"), "yes");
    // Four reads: the page, the style sheet, the script and one image.
    EXPECT_EQ(fake.countPrefix("/repos/acme/secret/contents/"), 4u);
    for (const auto& request : fake.requests) {
        EXPECT_EQ(request.authorization, "Bearer ghp_secret");
        EXPECT_EQ(request.query, "ref=main");
    }
    // Four files may cost at most two keyring reads and two sessions, so the requests of a page
    // have to share them.
    EXPECT_LE(GitHubFrameSchemeHandler::keyringReads() - readsBefore, 2u);
    EXPECT_LE(gitHubSessionsMade() - sessionsBefore, 2u);
}

TEST_F(GitHubTest, WithoutATokenOrWithARefusedAnswerThePageShowsThePreviewError) {
    VANTORA_REQUIRE_DISPLAY();
    PageScene scene("vt-github://acme/secret/main/index.html");
    // The error text arrives as page content, and the body may not exist yet while the page is
    // loading, hence the empty string until it does.
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        return scene.eval("document.body ? document.body.innerText : ''").find(GitHubFrameSchemeHandler::unavailableText) !=
               std::string::npos;
    }, 30s)) << scene.eval("document.documentElement.outerHTML");
    EXPECT_EQ(fake.countPrefix("/repos/"), 0u) << "no token: no request";

    // A redirect is refused as an answer and never followed with the token.
    keychain->items["gh_token"] = "ghp_secret";
    // Unlike the REST client, which follows a redirect without the token, the page handler must
    // not follow one at all: the fake sees no redirected request.
    fake.redirects["/repos/acme/secret/contents/index.html"] = "/repos/acme/secret/contents/other.html";
    PageScene redirected("vt-github://acme/secret/main/index.html");
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        return redirected.eval("document.body ? document.body.innerText : ''").find(GitHubFrameSchemeHandler::unavailableText) !=
               std::string::npos;
    }, 30s));
    EXPECT_EQ(fake.redirectedRequests, 0);
    EXPECT_FALSE(fake.tokenSeenAfterRedirect);

    // A missing file and a body over 10,000,000 bytes fail alike; exactly the cap is served.
    auto& repo = fake.repos["acme/secret"];
    repo.files["big.html"] = std::string(10'000'001, ' ');
    // The markup is 17 characters long, so padding with 10,000,000 - 17 blanks makes the body
    // exactly as large as the limit. The other file is one byte over.
    repo.files["cap.html"] = "<p id=cap>cap</p>" + std::string(10'000'000 - 17, ' ');
    for (const char* page : {"missing.html", "big.html"}) {
        PageScene failed(std::string("vt-github://acme/secret/main/") + page);
        ASSERT_TRUE(test::runMainLoopUntil([&] {
            return failed.eval("document.body ? document.body.innerText : ''").find(GitHubFrameSchemeHandler::unavailableText) !=
                   std::string::npos;
        }, 30s)) << page;
    }
    PageScene cap("vt-github://acme/secret/main/cap.html");
    // Looking for the element shows that the page itself was delivered, not the error text that
    // the larger file produced.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return cap.eval("String(!!document.getElementById('cap'))") == "true"; }, 30s));
}

TEST_F(GitHubTest, TheTabListsPagesTicksTheFirstTenAndMakesASpec) {
    VANTORA_REQUIRE_DISPLAY();
    auto& many = fake.repos["acme/many"];
    // The padded numbers give p00 to p24, whose alphabetical order is also their numeric one.
    for (int i = 0; i < 25; ++i) many.files["p" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".html"] = "x";
    int changes = 0;
    int settings = 0;
    GitHubTabPanel tab([&] { ++changes; }, [&] { ++settings; });
    Gtk::Window window;
    window.set_default_size(560, 480);
    window.set_child(tab);
    window.present();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return window.get_mapped() && tab.get_width() > 0; }));

    // An owner and a name without the host do not count as an address. The refusal appears at once
    // and costs no request.
    tab.repoField().set_text("acme/site");
    tab.fetchRepo();
    EXPECT_EQ(tab.repoError().get_text(), "invalid github url");
    EXPECT_TRUE(tab.repoError().get_visible());
    EXPECT_TRUE(fake.requests.empty());

    // Blanks around the address, the .git ending and the extra path are all accepted. The branch
    // in the path is ignored: the tab reads "main" from the repository's default, not "dev".
    tab.repoField().set_text("  https://github.com/acme/many.git/tree/dev/docs ");
    tab.fetchRepo();
    // Checked before the main loop runs, so the button has to show that loading has begun as soon
    // as the fetch is started.
    EXPECT_EQ(tab.fetchButton().get_label(), "\u2026");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return tab.treeWrap().get_visible(); }));
    EXPECT_EQ(tab.owner(), "acme");
    EXPECT_EQ(tab.repo(), "many");
    EXPECT_EQ(tab.branch(), "main");
    EXPECT_EQ(tab.files().size(), 25u);
    // All 25 pages are listed, but ten start out ticked, and the spec carries just those ten.
    EXPECT_EQ(tab.selected().size(), 10u);
    EXPECT_EQ(tab.selCountLabel().get_text(), "10 selected");
    EXPECT_EQ(tab.branchChip().get_text(), "main");
    EXPECT_EQ(tab.fetchButton().get_label(), "Load");
    auto spec = tab.currentSpec();
    ASSERT_TRUE(spec);
    EXPECT_EQ((*spec)["kind"], JSONValue("github"));
    EXPECT_EQ((*spec)["files"].asArray()->size(), 10u);
    // Without a saved token the key is left out altogether instead of being set to false.
    EXPECT_EQ(spec->count("authenticated"), 0u);
    EXPECT_TRUE(test::runMainLoopUntil([&] { return test::renderWidgetToPng(tab, test::renderOutputDir() / "github-tab-loaded.png"); }));

    // Typing empties the selection; ticking one row makes a spec of that page.
    tab.repoField().set_text("https://github.com/acme/many!");
    EXPECT_FALSE(tab.currentSpec());
    // The rows of the last fetch are still there after the edit; what has gone is the selection,
    // and with it the spec.
    auto* row = tab.listStack().get_first_child();
    ASSERT_TRUE(row);
    auto* fileRow = dynamic_cast<FileRow*>(row);
    ASSERT_TRUE(fileRow);
    // The row's box may still be ticked from the fetch, in which case the first flip unticks it
    // and the selection stays empty. The second flip then ticks it, so either way one page is
    // selected.
    fileRow->checkbox().set_active(!fileRow->checkbox().get_active());
    if (tab.selected().empty()) fileRow->checkbox().set_active(!fileRow->checkbox().get_active());
    ASSERT_EQ(tab.selected().size(), 1u);

    // A saved token marks the spec, never carrying the token.
    keychain->items["gh_token"] = "ghp_secret";
    tab.repoField().set_text("https://github.com/acme/secret");
    tab.fetchRepo();
    // The list may still be visible from the previous repository, so the wait also asks for the
    // new name and for a button that can be pressed again, which marks the end of loading.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return tab.treeWrap().get_visible() && tab.repo() == "secret" && tab.fetchButton().get_sensitive(); }));
    spec = tab.currentSpec();
    ASSERT_TRUE(spec);
    EXPECT_EQ((*spec)["authenticated"], JSONValue(true));
    // The whole spec is searched in its written form, so the token would be found under any key.
    auto text = JSONValue(*spec).write();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("ghp_secret"), std::string::npos);

    // Failures show the client's texts.
    keychain->items.clear();
    struct Failure {
        const char* address;
        const char* text;
    };
    fake.forcedStatus["/repos/acme/locked"] = 401;
    // The host without a scheme is enough for an address. The four cases are a private, a missing,
    // a refused and a pageless repository.
    for (const Failure& f : {Failure{"github.com/acme/secret", "repo not found \u2014 if private, add a GitHub token in Settings"},
                             Failure{"github.com/acme/missing", "repo not found \u2014 if private, add a GitHub token in Settings"},
                             Failure{"github.com/acme/locked", "api error 401"},
                             Failure{"github.com/acme/empty", "no html files found in repo"}}) {
        tab.repoField().set_text(f.address);
        tab.fetchRepo();
        // Each fetch has to clear the previous error before this wait; otherwise the third address
        // would be compared with the text of the second.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return tab.repoError().get_visible(); })) << f.address;
        EXPECT_EQ(tab.repoError().get_text(), f.text);
        EXPECT_FALSE(tab.treeWrap().get_visible());
    }
    EXPECT_TRUE(test::runMainLoopUntil([&] { return test::renderWidgetToPng(tab, test::renderOutputDir() / "github-tab-error.png"); }));

    g_signal_emit_by_name(tab.settingsButton().gobj(), "clicked");
    EXPECT_EQ(settings, 1);
    // Resetting brings back the starting state: an empty address, branch "main", a width of 1280
    // and no spec.
    tab.reset();
    EXPECT_EQ(tab.repoField().get_text(), "");
    EXPECT_EQ(tab.branch(), "main");
    EXPECT_EQ(tab.sizeRow().width(), 1280);
    EXPECT_FALSE(tab.currentSpec());
    // The tab is a local object and not owned by the window, so it is taken out while both still
    // exist.
    window.unset_child();
}
