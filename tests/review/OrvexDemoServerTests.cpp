// The sample site: its server's answers, limits and time-outs on a real loopback socket, the
// fixture's files and the acceptance check, also against the page rendered in a real web view.
#include "review/OrvexDemoFixture.hpp"
#include "review/OrvexDemoServer.hpp"
#include "agents/EvidenceStore.hpp"
#include "frames/FrameWebView.hpp"
#include "ReviewTestSupport.hpp"
#include "agents/ConnectorTestSupport.hpp"
#include "support/gui/Display.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

using namespace vantora;
using test::runMainLoopUntil;

namespace {

// A plain client socket whose reads never block, so the test keeps the main loop (and with it
// the server) running while it waits.
class Peer {
public:
    // The kernel completes a loopback connect once a listener exists, so this works although the
    // server shares the test's thread and has not run yet. connected() therefore shows that the
    // port is being listened on, not that the server has accepted the connection.
    explicit Peer(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Peer() { if (fd_ >= 0) ::close(fd_); }
    bool connected() const { return connected_; }
    // MSG_NOSIGNAL turns a write to a connection the server has already closed into an error
    // instead of a SIGPIPE that would end the test program. The result is dropped, so a failed
    // write shows up in what is received.
    void send(const std::string& bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Closes the sending half: the server sees the end of the stream while this side can still
    // read an answer.
    void finishSending() { ::shutdown(fd_, SHUT_WR); }
    // Reads until the server closes the connection (true) or the deadline passes (false).
    bool readToEnd(std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
        // Kept outside the condition so that a caller learns whether the stream ended, which a
        // passed deadline must not be mistaken for.
        bool closed = false;
        (void)runMainLoopUntil([&] {
            char chunk[4096];
            // Takes everything the kernel holds before going back to the main loop. An answer
            // longer than one 4096-byte chunk is joined over several rounds.
            for (;;) {
                const ssize_t got = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
                if (got > 0) { received.append(chunk, static_cast<std::size_t>(got)); continue; }
                // EAGAIN means nothing has arrived yet, so the condition is tried again later.
                // Zero is an orderly close, and another error, such as a reset, counts as closed
                // too.
                if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
                break;
            }
            return closed;
        }, deadline);
        return closed;
    }
    // Grows over the life of the connection and is not cleared between reads, so a comparison
    // covers all bytes read since the connect.
    std::string received;

private:
    int fd_ = -1;
    bool connected_ = false;
};

// Starts a server over a folder with the three sample files, whose contents are tiny so that whole
// answers can be written out in the tests.
class DemoServerTest : public test::SourceFolderTest {
protected:
    std::unique_ptr<OrvexDemoServer> server;
    std::string address;
    void SetUp() override {
        put("index.html", "<p>index</p>");
        put("styles.css", "p{}");
        put("app.js", "1");
        server = std::make_unique<OrvexDemoServer>(site);
        auto started = test::await(server->start());
        // A fatal failure in SetUp returns here, before the empty value is dereferenced, and
        // GoogleTest then does not run the test body.
        ASSERT_TRUE(started.value) << started.error;
        address = *started.value;
    }
    // One connection per request: the answers carry "Connection: close", so reading to the end of
    // the stream yields exactly one whole answer. The checks are EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    std::string ask(const std::string& request) {
        Peer peer(server->port());
        EXPECT_TRUE(peer.connected());
        peer.send(request);
        EXPECT_TRUE(peer.readToEnd());
        return peer.received;
    }
};

// The whole expected answer, header order and spacing included. The length is counted in bytes:
// the body "p{color:red}" gives Content-Length 12.
std::string ok(const std::string& type, const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}
// The type is a parameter because a refused request for a known route keeps that route's type,
// while an unknown path gets text/plain. The fixed length 9 is the size of "Not found".
std::string notFound(const std::string& type) {
    return "HTTP/1.1 404 Not Found\r\nContent-Type: " + type +
           "\r\nContent-Length: 9\r\nCache-Control: no-store\r\nConnection: close\r\n\r\nNot found";
}

} // namespace

TEST_F(DemoServerTest, AnswersItsThreeRoutesAndNotFoundByteForByte) {
    EXPECT_EQ(address, "http://127.0.0.1:" + std::to_string(server->port()) + "/index.html");
    // The query is left out when the route is matched, so ?x=1 still finds the page.
    EXPECT_EQ(ask("GET /index.html?x=1 HTTP/1.1\r\nHost: a\r\n\r\n"), ok("text/html; charset=utf-8", "<p>index</p>"));
    EXPECT_EQ(ask("GET /app.js HTTP/1.1\r\n\r\n"), ok("text/javascript; charset=utf-8", "1"));
    // The root is not an alias for the index page.
    EXPECT_EQ(ask("GET / HTTP/1.1\r\n\r\n"), notFound("text/plain"));
    EXPECT_EQ(ask("GET /favicon.ico HTTP/1.1\r\n\r\n"), notFound("text/plain"));
    // HEAD is refused like an unknown method, and the 404 carries a body all the same.
    EXPECT_EQ(ask("HEAD /index.html HTTP/1.1\r\n\r\n"), notFound("text/html; charset=utf-8"));
    // The method is compared with its case, so "get" is not GET.
    EXPECT_EQ(ask("get /index.html HTTP/1.1\r\n\r\n"), notFound("text/html; charset=utf-8"));
    // A request line without a path is still answered, as an unknown route, and is not dropped.
    EXPECT_EQ(ask("GET\r\n\r\n"), notFound("text/plain"));
    // Files are read afresh: a rewritten style sheet is served at once; a missing file is a 404.
    put("styles.css", "p{color:red}");
    EXPECT_EQ(ask("GET /styles.css HTTP/1.1\r\n\r\n"), ok("text/css; charset=utf-8", "p{color:red}"));
    std::filesystem::remove(site / "styles.css");
    EXPECT_EQ(ask("GET /styles.css HTTP/1.1\r\n\r\n"), notFound("text/css; charset=utf-8"));
}

TEST_F(DemoServerTest, HeadsInPiecesOversizedHeadsAndSilentPeers) {
    {   // A head in several pieces is answered once the blank line arrives.
        Peer peer(server->port());
        peer.send("GET /app.js HT");
        // The server must have accepted the connection and read the first piece before the next is
        // sent. Otherwise the kernel could join the pieces and the test would not cover a split
        // head.
        EXPECT_TRUE(runMainLoopUntil([&] { return server->openConnections() == 1; }, std::chrono::seconds(10)));
        test::drainMainLoop();
        peer.send("TP/1.1\r\nHost: x\r\n");
        test::drainMainLoop();
        peer.send("\r\n");
        EXPECT_TRUE(peer.readToEnd());
        EXPECT_EQ(peer.received, ok("text/javascript; charset=utf-8", "1"));
    }
    {   // More than 8,192 bytes: closed without an answer, even with the blank line in the last piece.
        Peer peer(server->port());
        // The request line takes 22 bytes, "X: " 3, the filler 8200 and the two line ends 4: 8229
        // bytes, 37 over the limit.
        peer.send("GET /app.js HTTP/1.1\r\nX: " + std::string(8200, 'a') + "\r\n\r\n");
        EXPECT_TRUE(peer.readToEnd());
        EXPECT_EQ(peer.received, "");
    }
    {   // A peer that stops sending before the blank line gets nothing.
        Peer peer(server->port());
        peer.send("GET /app.js HTTP/1.1\r\n");
        peer.finishSending();
        EXPECT_TRUE(peer.readToEnd());
        EXPECT_EQ(peer.received, "");
    }
    {   // A peer that sends nothing is closed after five seconds.
        Peer peer(server->port());
        const auto started = std::chrono::steady_clock::now();
        // The deadline is far beyond the server's five seconds, so a slow machine does not fail
        // the test.
        EXPECT_TRUE(peer.readToEnd(std::chrono::seconds(30)));
        const auto waited = std::chrono::steady_clock::now() - started;
        // The lower bound shows that the close came from the time-out and not from an early
        // refusal. It leaves half a second of slack for timers.
        EXPECT_GE(waited, std::chrono::milliseconds(4500));
        EXPECT_EQ(peer.received, "");
    }
    // The count must fall back to zero however the connections ended: answered, refused, cut short
    // or timed out.
    EXPECT_TRUE(runMainLoopUntil([&] { return server->openConnections() == 0; }, std::chrono::seconds(10)));
}

TEST_F(DemoServerTest, SixteenConnectionsAtMostAndNothingAfterStop) {
    std::vector<std::unique_ptr<Peer>> peers;
    // Waiting for the count after each connect makes sure that these sixteen hold the places
    // before the next one arrives. They send nothing, so the loop has to finish before the first
    // of them runs into the five-second time-out.
    for (std::size_t i = 0; i < 16; ++i) {
        peers.push_back(std::make_unique<Peer>(server->port()));
        ASSERT_TRUE(runMainLoopUntil([&] { return server->openConnections() == i + 1; }, std::chrono::seconds(10)));
    }
    Peer seventeenth(server->port());
    EXPECT_TRUE(seventeenth.readToEnd(std::chrono::seconds(3)));  // closed at once, well before five seconds
    EXPECT_EQ(seventeenth.received, "");
    // Once one ends, a new connection is served again.
    peers[0]->send("GET /app.js HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(peers[0]->readToEnd());
    // Sixteen less the one just answered. The refused seventeenth was not left in the count.
    EXPECT_EQ(server->openConnections(), 15u);
    EXPECT_EQ(ask("GET /app.js HTTP/1.1\r\n\r\n"), ok("text/javascript; charset=utf-8", "1"));

    // Read before the stop, so that the late connection below aims at the port that was being
    // served.
    const int port = server->port();
    server->stop();
    // A second stop must do no harm.
    server->stop();
    EXPECT_EQ(server->openConnections(), 0u);
    // Starts at 1 because peers[0] has already been read to its end. The other fifteen must see
    // their connections closed, not just dropped from the count.
    for (std::size_t i = 1; i < peers.size(); ++i) EXPECT_TRUE(peers[i]->readToEnd(std::chrono::seconds(3)));
    Peer late(port);
    // With the listening socket gone the kernel refuses the connect itself.
    EXPECT_FALSE(late.connected());
    OrvexDemoServer unstarted(site);
    // Stopping a server that was never started must work as well.
    unstarted.stop();
}

// The fixture's files and the check's rules on hand-made captures.
class DemoFixtureTest : public test::SourceFolderTest {};

TEST_F(DemoFixtureTest, CreateWritesExactlyTheThreeFilesAndKeepsOnlyTheNewest) {
    auto first = OrvexDemoFixture::create();
    ASSERT_TRUE(first) << first.error().errorDescription();
    auto second = OrvexDemoFixture::create();
    ASSERT_TRUE(second) << second.error().errorDescription();
    // The second create removed the folder made by the first, so a path kept from an earlier call
    // does not stay valid.
    EXPECT_FALSE(std::filesystem::exists(*first));
    std::vector<std::string> folders;
    for (const auto& entry : std::filesystem::directory_iterator(EvidenceStore::sampleDirectory())) folders.push_back(entry.path().filename());
    EXPECT_EQ(folders, std::vector<std::string>{second->filename()});
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(*second)) files.push_back(entry.path().filename());
    // A directory is listed in no set order, so the names are sorted before they are compared.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"app.js", "index.html", "styles.css"}));
    EXPECT_EQ(test::readFile(*second / "styles.css"), OrvexDemoFixture::goodCSS);
    EXPECT_EQ(test::readFile(*second / "app.js"),
              "document.getElementById('report-button').addEventListener('click',()=>{document.getElementById('report-status')."
              "textContent='Report is ready';});");
    // The mask drops the set-id and sticky bits. What remains must be 0700: full access for the
    // owner and none for others.
    EXPECT_EQ(std::filesystem::status(EvidenceStore::sampleDirectory()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    const std::string broken = OrvexDemoFixture::brokenCSS();
    // The two lists belong together: the good text of three rules must be gone and its broken
    // counterpart present. A rule left in its good form would otherwise go unnoticed until the
    // page is rendered.
    for (const char* gone : {"repeat(3, 1fr)", "h1 { font-size: 36px; line-height: 1.2", "background: #6855de; color: white"}) {
        EXPECT_EQ(broken.find(gone), std::string::npos) << gone;
    }
    for (const char* now : {"grid-template-columns: repeat(3, 420px)", "h1 { font-size: 18px; line-height: 1.8",
                            "background: #e4e6ee; color: #777f90"}) {
        EXPECT_NE(broken.find(now), std::string::npos) << now;
    }
}

namespace {

// The defaults leave the selector and styles empty, which is enough for the cards, as they are
// judged by tag, class and width.
nlohmann::json element(const std::string& tag, const std::string& className, double width,
                       const std::string& selector = "", nlohmann::json styles = nlohmann::json::object()) {
    return {{"tag", tag}, {"className", className}, {"width", width}, {"selector", selector}, {"styles", styles}};
}

// A capture that passes every rule, from which the cases below spoil one thing at a time. They
// address the elements by position: 0 is the heading, 1 the button and 2 to 4 the cards, so the
// order here must stay.
OrvexCapture restored() {
    OrvexCapture capture;
    capture.context = {{"width", 1280}, {"height", 800}, {"documentWidth", 1280},
                       {"elements", {element("H1", "", 400, "body > main > section > div > h1", {{"fontSize", "36px"}}),
                                     element("BUTTON", "", 150, "#report-button", {{"backgroundColor", "rgb(104, 85, 222)"}}),
                                     element("ARTICLE", "card", 380), element("ARTICLE", "card", 380),
                                     element("ARTICLE", "card", 380)}}};
    return capture;
}

} // namespace

TEST(OrvexDemoFixtureCheck, EachRuleOnItsOwn) {
    using Texts = std::vector<std::string>;
    // The baseline has to pass, or the failures below could not be put down to the one thing each
    // case changes.
    EXPECT_EQ(OrvexDemoFixture::check(restored()), Texts{});
    {
        auto capture = restored();
        capture.context["documentWidth"] = 1281;  // one pixel wider passes
        EXPECT_EQ(OrvexDemoFixture::check(capture), Texts{});
        // Two pixels over the width of 1280 is past the one-pixel tolerance.
        capture.context["documentWidth"] = 1282;
        EXPECT_EQ(OrvexDemoFixture::check(capture), Texts{"Horizontal overflow remains"});
        // A missing document width is reported as overflow; it does not pass by default.
        capture.context.erase("documentWidth");
        EXPECT_EQ(OrvexDemoFixture::check(capture), Texts{"Horizontal overflow remains"});
    }
    {
        auto capture = restored();
        // Without the list the three rules that read it fail, in this order. The overflow rule
        // reads the widths of the capture and is not affected.
        capture.context.erase("elements");
        EXPECT_EQ(OrvexDemoFixture::check(capture),
                  (Texts{"Card layout is not restored", "Heading hierarchy is not restored", "CTA styling is not restored"}));
    }
    {
        auto capture = restored();
        // The class name is compared as a whole, so two cards are left and the count is wrong.
        capture.context["elements"][2]["className"] = "card selected";  // not a card
        EXPECT_EQ(OrvexDemoFixture::check(capture), Texts{"Card layout is not restored"});
        capture = restored();
        // Its width of 10 would fit, so the refusal comes from the count: four cards are as wrong
        // as two.
        capture.context["elements"].push_back(element("ARTICLE", "card", 10));  // a fourth card
        EXPECT_EQ(OrvexDemoFixture::check(capture), Texts{"Card layout is not restored"});
        capture = restored();
        // Card widths have an upper bound that lets 380 through and refuses 401. They need not be
        // equal, as the next case with a width of 0 shows.
        capture.context["elements"][3]["width"] = 401;
        EXPECT_EQ(OrvexDemoFixture::check(capture), Texts{"Card layout is not restored"});
        capture = restored();
        capture.context["elements"][3].erase("width");  // a missing width counts as 0
        EXPECT_EQ(OrvexDemoFixture::check(capture), Texts{});
    }
    {
        auto capture = restored();
        // The heading and the cards still pass although the cards have moved up one place, so the
        // check does not depend on positions.
        capture.context["elements"].erase(1);  // the list was cut before the button
        EXPECT_EQ(OrvexDemoFixture::check(capture), Texts{"CTA styling is not restored"});
        capture = restored();
        capture.context["elements"][0]["styles"]["fontSize"] = "18px";
        EXPECT_EQ(OrvexDemoFixture::check(capture), Texts{"Heading hierarchy is not restored"});
    }
}

// The sample as WebKit renders it at the sample frame's 1280 × 800, served by the sample server.
TEST_F(DemoFixtureTest, TheRenderedSampleFailsBrokenAndPassesRepaired) {
    VANTORA_REQUIRE_DISPLAY();
    auto folder = OrvexDemoFixture::create();
    ASSERT_TRUE(folder);
    OrvexDemoServer server(*folder);
    auto address = test::await(server.start());
    ASSERT_TRUE(address.value) << address.error;

    FrameWebView view{std::optional<std::string>()};
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window, 1280, 800);
    // The request holds the view at the sample's size, which the captured width of 1280 confirms
    // below. Overflow and card widths depend on it.
    gtk_widget_set_size_request(view.widget(), 1280, 800);
    gtk_window_set_child(window, view.widget());
    gtk_window_present(window);
    OrvexCaptureService service;
    // Loads the page, captures it and returns the check's complaints. Calling it again after a
    // file changed shows the new state, because the server reads its files afresh and forbids
    // caching.
    auto captureAfterLoad = [&]() -> std::vector<std::string> {
        (void)view.loadAddress(*address.value);
        // Both conditions are needed: a finished load, and a widget that GTK has given a size,
        // since its width is 0 until then.
        EXPECT_TRUE(runMainLoopUntil([&] { return !webkit_web_view_is_loading(view.webView()) && gtk_widget_get_width(view.widget()) > 0; },
                                     std::chrono::seconds(30)));
        auto capture = test::await(service.capture(view.webView()), std::chrono::seconds(60));
        EXPECT_TRUE(capture.value) << capture.error;
        // EXPECT does not return, so this keeps the empty value from being dereferenced. The
        // marker equals neither expected list, so the test fails.
        if (!capture.value) return {"(no capture)"};
        EXPECT_EQ(capture.value->width(), 1280);
        return OrvexDemoFixture::check(*capture.value);
    };
    EXPECT_EQ(captureAfterLoad(), std::vector<std::string>{});
    // Rewritten in the folder the running server serves, so the same address now gives the broken
    // page.
    test::writeFile(*folder / "styles.css", OrvexDemoFixture::brokenCSS());
    // The real page must break all four rules at once, which ties the hand-made captures above to
    // what WebKit reports.
    EXPECT_EQ(captureAfterLoad(), (std::vector<std::string>{"Horizontal overflow remains", "Card layout is not restored",
                                                           "Heading hierarchy is not restored", "CTA styling is not restored"}));
    gtk_window_destroy(window);
    server.stop();
}
