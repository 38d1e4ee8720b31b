// The connector client: the endpoint record's rules, the protocol against a scripted peer, and
// whole jobs against the real connector script driving a fake agent.

#include "agents/OrvexCodexClient.hpp"
#include "agents/OrvexJobBody.hpp"
#include "model/AgentProvider.hpp"
#include "platform/HTTPExchange.hpp"
#include "ConnectorTestSupport.hpp"
#include "FakeProviderServer.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>

using namespace vantora;
using nlohmann::json;

namespace {

// Exactly 64 hex digits, the only token length the record accepts, so tests that aren't about the
// token can leave it to the default.
const std::string token64 = std::string(64, 'a');

// The defaults make a valid record once a good URL is given, so each refused row below is wrong in
// one field only.
OrvexCodexConnection record(std::string url, std::string token = token64, std::int64_t version = 1) {
    return OrvexCodexConnection{version, std::move(url), std::move(token)};
}

// Collects what a run reports. Both sinks capture `this`, so a Recorded has to outlive the run it
// is handed to and must not be moved in the meantime.
struct Recorded {
    std::vector<std::pair<std::string, std::string>> events;
    std::vector<std::string> stages;
    OrvexJobEvents eventSink() {
        return [this](const std::string& event, const std::string& detail) { events.emplace_back(event, detail); };
    }
    OrvexJobProgress progressSink() {
        return [this](const std::string& stage) { stages.push_back(stage); };
    }
};

// The client takes the request body as shared, immutable text, so the tests build it as a JSON
// tree and dump it once here.
std::shared_ptr<const std::string> body(const json& value) { return std::make_shared<const std::string>(value.dump()); }

// A result as compact JSON text ("" when it has none).
std::string text(const JSONValue& value) {
    auto written = value.write();
    return written ? *written : std::string();
}

} // namespace

// The rules are checked through validatedURL() and again through the client's constructor, because
// a client must not exist for a record that fails them.
TEST(OrvexCodexConnection, OnlyALoopbackHTTPRecordWithAHexTokenIsValid) {
    test::InMemoryDefaults defaults;
    const std::string invalid = "This is not a valid local Codex connector file.";
    const std::vector<OrvexCodexConnection> refused = {
        record("http://127.0.0.1:4000/", token64, 2),
        record("https://127.0.0.1:4000/"),
        record("HTTP://127.0.0.1:4000/"),
        record("http://localhost:4000/"),
        record("http://127.0.0.2:4000/"),
        record("http://[::1]:4000/"),
        record("http://127.0.0.1/"),
        record("http://user@127.0.0.1:4000/"),
        record("http://user:pw@127.0.0.1:4000/"),
        record("http://127.0.0.1:4000/?a=b"),
        record("http://127.0.0.1:4000/#top"),
        record("http://127.0.0.1:4000/jobs"),
        record("http://127.0.0.1:4000/", std::string(63, 'a')),
        record("http://127.0.0.1:4000/", std::string(65, 'a')),
        record("http://127.0.0.1:4000/", std::string(63, 'a') + "g"),
        record("not a url"),
    };
    for (const auto& connection : refused) {
        try {
            (void)connection.validatedURL();
            // Several rows share one URL, so the token's length is printed to tell them apart: 63,
            // 65, or 64 for the row with a bad digit.
            ADD_FAILURE() << connection.url << " " << connection.token.size() << " was accepted";
        } catch (const OrvexFailure& error) {
            EXPECT_EQ(error.message(), invalid) << connection.url;
        }
        EXPECT_THROW(OrvexCodexClient{connection}, OrvexFailure);
    }
    // Hex digits may be upper case. A URL without its final slash gets one, and callers count on
    // that: they append "jobs/" and the id straight to the base URL.
    EXPECT_EQ(record("http://127.0.0.1:4000/", std::string(64, 'F')).validatedURL(), "http://127.0.0.1:4000/");
    EXPECT_EQ(record("http://127.0.0.1:4000").validatedURL(), "http://127.0.0.1:4000/");

    // The refusal names whichever provider is current, so the same kind of bad record that spoke
    // of Codex above has to speak of Claude after the switch.
    AgentProvider::setCurrent(AgentProvider(AgentProvider::claude));
    try {
        (void)record("http://localhost:4000/").validatedURL();
        ADD_FAILURE();
    } catch (const OrvexFailure& error) {
        EXPECT_EQ(error.message(), "This is not a valid local Claude connector file.");
    }
}

TEST(OrvexJobBody, WritesTheJSONATreeWouldWithOnlyTheKeysThatAreSet) {
    OrvexJobBody body;
    body.kind = "fix-comments";
    body.images = {"data:image/png;base64,AAAA", "data:image/png;base64,BBBB"};
    // The content mixes what a JSON writer must escape (quote, backslash, newline, tab, two
    // control characters) with two-byte and four-byte UTF-8. The space after \x1f ends that
    // escape, since a hex escape in C++ takes every hex digit that follows it.
    body.files = std::vector<OrvexSourceRecord>{{"src/a.css", "a { content: \"\\\" }\n\t\x01\x1f é 😀", std::string(64, 'a')},
                                                {"b.js", "", std::string(64, 'b')}};
    body.comments = JSONArray{JSONValue::object({{"id", "C1"}, {"comment", "Line\nbreak"}})};
    auto parsed = json::parse(body.write());
    json expected = {{"kind", "fix-comments"},
                     {"images", body.images},
                     {"comments", json::array({{{"id", "C1"}, {"comment", "Line\nbreak"}}})},
                     {"files", json::array({{{"path", "src/a.css"}, {"content", (*body.files)[0].content}, {"hash", std::string(64, 'a')}},
                                            {{"path", "b.js"}, {"content", ""}, {"hash", std::string(64, 'b')}}})}};
    // Compared as parsed trees, so key order plays no part. `dom` and `findings` were never set,
    // and a stray null or empty entry for either would make the trees differ.
    EXPECT_EQ(parsed, expected);

    // In pieces and in a file: the same text, with escapes falling across the pieces' edges.
    std::string large;
    // Nine bytes a round, so about 2.7 million in all. Three characters of each round need an
    // escape and one is two bytes long, so a writer that works in pieces is bound to cut next to
    // some of them.
    for (int i = 0; i < 300'000; ++i) large += "ab\"c\\d\né";
    body.images.push_back(large);
    const std::string whole = body.write();
    EXPECT_EQ(json::parse(whole)["images"][2], large);
    auto file = body.writeFile();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size, whole.size());
    std::string read(whole.size(), '\0');
    // pread reads from offset 0 whatever position the writer left the descriptor at, so the test
    // doesn't depend on a rewind.
    EXPECT_EQ(::pread(file->fd, read.data(), read.size(), 0), static_cast<ssize_t>(read.size()));
    EXPECT_EQ(read, whole);

    OrvexJobBody verify;
    verify.kind = "verify";
    verify.dom = R"({"url":"http://x/?a=\"b\""})";
    verify.findings = JSONArray{JSONValue::object({{"id", "f1"}, {"x", 12.5}, {"n", 3}, {"path", "a/b"}})};
    // Here the exact text counts. `images` is written even when empty, keys inside a finding come
    // out sorted, 3 stays an integer and the slash in a/b is not escaped. `dom` is sent as a
    // string holding JSON, so its quotes are escaped again: a quote becomes \" and an already
    // escaped one becomes \\\".
    EXPECT_EQ(verify.write(), R"({"kind":"verify","images":[],"dom":"{\"url\":\"http://x/?a=\\\"b\\\"\"}",)"
                              R"("findings":[{"id":"f1","n":3,"path":"a/b","x":12.5}]})");

    // A number without a JSON form fails the write instead of sending a broken request.
    verify.findings = JSONArray{JSONValue::object({{"x", std::nan("")}})};
    // The sink accepts every piece, so the false result can only come from the NaN and not from a
    // refused write.
    EXPECT_FALSE(verify.write([](std::string_view) { return true; }));
}

// The protocol against a scripted peer: every reply shape the client must judge.
class ClientProtocolTest : public ::testing::Test {
protected:
    test::InMemoryDefaults defaults;
    test::FakeProviderServer server;
    std::unique_ptr<OrvexCodexClient> client;
    std::map<std::string, std::vector<test::FakeProviderServer::Answer>> script;  // "METHOD path" -> answers

    void SetUp() override {
        client = std::make_unique<OrvexCodexClient>(record(server.base() + "/"));
        // Short enough that runs of several polls finish in a fraction of a second.
        client->pollInterval = std::chrono::milliseconds(10);
        server.respond = [this](const test::FakeProviderServer::Request& request) {
            auto& queue = script[request.method + " " + request.path];
            // Looking up an unscripted path creates an empty queue, which is answered as an
            // unknown job. A request the test didn't plan for therefore shows up as a 404 and not
            // as a hang.
            if (queue.empty()) return test::FakeProviderServer::Answer{404, R"({"error":"No such job."})"};
            auto answer = queue.front();
            // The last answer is never removed. A queue of queued, running, complete is handed out
            // in that order and then repeats complete, while a queue of one answers every poll
            // alike, which is how a job that never ends is scripted.
            if (queue.size() > 1) queue.erase(queue.begin());
            return answer;
        };
    }
    // Counts over the whole request log. The log grows across runs within one test unless the test
    // clears it, so expected counts are totals.
    std::size_t count(const std::string& method) const {
        return std::count_if(server.requests.begin(), server.requests.end(),
                             [&](const auto& request) { return request.method == method; });
    }
    static test::FakeProviderServer::Answer reply(unsigned status, std::string text) { return {status, std::move(text)}; }
    static constexpr const char* jobID = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    std::string jobPath() const { return std::string("/jobs/") + jobID; }
    // Waits until the run has ended, so `recorded` is safe to pass by reference. The outcome holds
    // either a value or the error's text.
    test::Outcome<JSONValue> runJob(Recorded& recorded) {
        return test::await(client->run(body({{"kind", "analyze"}}), recorded.eventSink(), recorded.progressSink()));
    }
};

// health() resolves to an empty string on success and otherwise to the sentence for the user.
TEST_F(ClientProtocolTest, RepliesAreJudgedByStatusShapeAndErrorText) {
    struct Case {
        test::FakeProviderServer::Answer answer;
        std::string error;
    };
    // The peer's own error text wins when there is one, and a failing status without it gets the
    // general reconnect sentence. With a 200 the body must be an object whose `features` is an
    // array naming fix-comments. A plain string with that same name is refused just like a missing
    // key.
    const std::vector<Case> cases = {
        {reply(409, R"({"error":"Codex is already working on another request."})"), "Codex is already working on another request."},
        {reply(500, "{}"), "Reconnect the local Codex connector."},
        {reply(200, "[1,2]"), "Invalid local Codex response."},
        {reply(200, R"({"features":"fix-comments"})"), "Restart the Vantora Studio Codex connector, then connect again."},
        {reply(200, "{}"), "Restart the Vantora Studio Codex connector, then connect again."},
        {reply(200, R"({"features":["analyze","fix-comments"]})"), ""},
    };
    for (const auto& item : cases) {
        script["GET /health"] = {item.answer};
        EXPECT_EQ(test::await(client->health()), item.error) << item.answer.body;
    }
    // An empty body is not JSON: the reader's own error, whatever the status said.
    script["GET /health"] = {reply(401, "")};
    auto error = test::await(client->health());
    // The reader's wording is not pinned down. It is enough that there is an error and that it
    // isn't the sentence a bad status with a readable body gives.
    EXPECT_NE(error, "");
    EXPECT_EQ(error.find("Reconnect"), std::string::npos) << error;
    // Every request carries the token and nothing else names it.
    ASSERT_FALSE(server.requests.empty());
    EXPECT_EQ(server.requests.back().headers["Authorization"], "Bearer " + token64);
}

TEST_F(ClientProtocolTest, AStartWithoutAJobIDFailsAndCancelsNothing) {
    // A number, a short string, a UUID one digit short (11 in its last group, not 12) and no id at
    // all. None of them can name a job, so there is nothing to poll or cancel.
    for (const char* text : {R"({"id":42})", R"({"id":"abc"})", R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950"})", "{}"}) {
        script["POST /jobs"] = {reply(200, text)};
        Recorded recorded;
        EXPECT_EQ(runJob(recorded).error, "Codex did not start a run.") << text;
        // codex_started is reported only once a valid id is known.
        EXPECT_TRUE(recorded.events.empty());
    }
    // A cancel would be sent in the background, so the loop is drained first; counting at once
    // could miss a late DELETE.
    test::drainMainLoop();
    EXPECT_EQ(count("DELETE"), 0u);
    // One POST for each of the four replies, so a failed start is not retried.
    EXPECT_EQ(count("POST"), 4u);
}

TEST_F(ClientProtocolTest, PollsUntilCompleteReportingEachStage) {
    script["POST /jobs"] = {reply(200, std::string(R"({"id":")") + jobID + "\"}")};
    // The second reply has no stage, and the client then reports its own default text, the middle
    // entry of the stages expected below.
    script["GET " + jobPath()] = {reply(200, R"({"status":"queued","stage":"Waiting"})"), reply(200, R"({"status":"running"})"),
                                  reply(200, R"({"status":"complete","stage":"Done","result":{"b":1,"a":[true,null]}})")};
    Recorded recorded;
    auto outcome = runJob(recorded);
    ASSERT_TRUE(outcome.value) << outcome.error;
    // The result is written with sorted keys, so `a` comes before `b` although the peer sent them
    // the other way round.
    EXPECT_EQ(text(*outcome.value), R"({"a":[true,null],"b":1})");
    EXPECT_EQ(recorded.stages, (std::vector<std::string>{"Waiting", "Working with Codex…", "Done"}));
    ASSERT_EQ(recorded.events.size(), 2u);
    EXPECT_EQ(recorded.events[0], std::make_pair(std::string("codex_started"),
                                                 std::string("job=") + jobID + " model=gpt-6-orvex auth=saved-sign-in"));
    EXPECT_EQ(recorded.events[1], std::make_pair(std::string("codex_completed"), std::string(jobID)));
    // A finished job is dropped by the client without a DELETE, which is why the count below stays
    // at zero.
    EXPECT_FALSE(client->currentJob());
    // The body went out as JSON with the token.
    EXPECT_EQ(server.requests.front().headers["Content-Type"], "application/json");
    test::drainMainLoop();
    EXPECT_EQ(count("DELETE"), 0u);
}

TEST_F(ClientProtocolTest, AFailedPollEndsTheRunAndCancelsTheJob) {
    struct Case {
        std::string poll;
        std::string error;
    };
    // The frame {"summary":""} takes 14 bytes, so 150,000 bytes means 149,986 letters. The
    // appended quote and two braces close the string, the result and the reply.
    auto result = [](std::size_t bytes) {
        // {"summary":"xxx…"} of exactly `bytes` bytes.
        return R"({"status":"complete","result":{"summary":")" + std::string(bytes - 14, 'x') + "\"}}";
    };
    // A failed job without a text reads the same as a cancelled one, and a result that is not an
    // object counts as no result. The size limit applies to the result alone, not the whole reply,
    // and is inclusive: 150,000 bytes pass and 150,001 don't.
    const std::vector<Case> cases = {
        {R"({"status":"failed","error":"Codex stopped with an error: quota"})", "Codex stopped with an error: quota"},
        {R"({"status":"failed"})", "Codex run was cancelled."},
        {R"({"status":"cancelled"})", "Codex run was cancelled."},
        {R"({"status":"complete"})", "Codex returned no result."},
        {R"({"status":"complete","result":"text"})", "Codex returned no result."},
        {result(150'001), "Codex result is too large."},
        {result(150'000), ""},
    };
    for (const auto& item : cases) {
        // Each case waits for exactly one DELETE, so requests left from the case before must not
        // be counted.
        server.requests.clear();
        script["POST /jobs"] = {reply(200, std::string(R"({"id":")") + jobID + "\"}")};
        script["GET " + jobPath()] = {reply(200, item.poll)};
        script["DELETE " + jobPath()] = {reply(200, "{}")};
        Recorded recorded;
        auto outcome = runJob(recorded);
        EXPECT_EQ(outcome.error, item.error) << item.poll.substr(0, 60);
        // The one accepted case. Its job ended normally, so none of the cancel checks below apply
        // to it.
        if (item.error.empty()) {
            ASSERT_TRUE(outcome.value);
            EXPECT_EQ(text(*outcome.value).size(), 150'000u);
            continue;
        }
        // The run reports its error without waiting for the DELETE to be answered, so the main
        // loop has to go on until the request shows up.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return count("DELETE") == 1; })) << item.error;
        EXPECT_EQ(server.requests.back().path, jobPath());
        EXPECT_FALSE(client->currentJob());
        // The single event is codex_started.
        EXPECT_EQ(recorded.events.size(), 1u) << "no completion is recorded";
    }
}

TEST_F(ClientProtocolTest, TheTimeLimitAndTheCallersCancelBothEndTheJob) {
    script["POST /jobs"] = {reply(200, std::string(R"({"id":")") + jobID + "\"}")};
    // The only scripted answer repeats for good, so this job can end by the time limit or a cancel
    // and in no other way.
    script["GET " + jobPath()] = {reply(200, R"({"status":"running"})")};
    script["DELETE " + jobPath()] = {reply(200, "{}")};
    // Thirty times the poll interval, which leaves room for several polls. The error sentence is
    // fixed text and speaks of five minutes whatever limit is set.
    client->jobTimeLimit = std::chrono::milliseconds(300);
    Recorded recorded;
    EXPECT_EQ(runJob(recorded).error, "Codex reached the five-minute limit.");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return count("DELETE") == 1; }));
    EXPECT_GE(recorded.stages.size(), 2u);

    // Moves the time limit far out of the way, so that only the caller's cancel can end the second
    // run.
    client->jobTimeLimit = std::chrono::seconds(315);
    CancellationSource cancel;
    auto running = test::await(client->run(body({{"kind", "verify"}}), {}, [&](const std::string&) {
        // The cancel comes from inside the run's own progress report. GETs of the first run are
        // still in the log and count too, so the very first report may already trigger it.
        if (count("GET") >= 4) cancel.cancel();
    }, cancel.token()));
    EXPECT_EQ(running.error, "The operation was cancelled.");
    // A total over both runs: one DELETE for the time limit and one for the cancel.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return count("DELETE") == 2; }));

    // An explicit cancel of an idle client sends nothing.
    EXPECT_EQ(test::await(client->cancel()), "");
    test::drainMainLoop();
    EXPECT_EQ(count("DELETE"), 2u);
}

// ---------------------------------------------------------------------------------------------
// Against the real connector script with the fake agents.

class ClientConnectorTest : public ::testing::Test {
protected:
    // Declared first because pidFile below builds its path from this folder. Members are destroyed
    // in reverse order, so the folder also outlives the overrides.
    test::ConnectorEnvironment environment;
    // Optional so that a test can change the value on each pass: emplace destroys the old override
    // before it makes the new one.
    std::optional<test::EnvOverride> mode;
    std::optional<test::EnvOverride> resultBytes;
    test::EnvOverride pidFile{"VANTORA_FAKE_AGENT_PIDFILE", (environment.tmp.path() / "agent.pids").string()};

    // Puts the mode in the environment before the connector starts, so tests that change it stop
    // the connector first. Returns null on failure, because ASSERT macros can't be used in a
    // function that returns a value; callers assert on the pointer.
    std::unique_ptr<OrvexCodexClient> start(const std::string& agentMode) {
        mode.emplace("VANTORA_FAKE_AGENT_MODE", agentMode);
        auto started = test::await(CodexConnectorProcess::shared().start());
        EXPECT_TRUE(started.value) << started.error;
        if (!started.value) return nullptr;
        return std::make_unique<OrvexCodexClient>(*started.value);
    }
    // Reads the process ids the fake agents wrote, and gives an empty list when the file does not
    // exist.
    std::vector<int> agentPids() const {
        std::ifstream in(environment.tmp.path() / "agent.pids");
        std::vector<int> out;
        for (int pid; in >> pid;) out.push_back(pid);
        return out;
    }
    // Asks the connector directly, past the client, to learn what it still knows of a job after
    // the client has let go of it. `status` is 0 when no reply came.
    json jobReport(OrvexCodexClient& client, const std::string& id, unsigned& status) {
        HTTPRequest request;
        request.url = client.baseURL() + "jobs/" + id;
        request.direct = true;
        request.headers["Authorization"] = "Bearer " + client.connection().token;
        auto outcome = test::await(sendHTTPRequest(request));
        status = outcome.value ? outcome.value->status : 0;
        // Parsing without exceptions: a body that isn't JSON gives a discarded value and doesn't
        // end the test, since callers may only want the status.
        return outcome.value ? json::parse(outcome.value->body, nullptr, false) : json();
    }
    static json files() {
        return json::array({{{"path", "src/site.css"}, {"content", "h1 { font-size: 16px; }\n"}, {"hash", "0"}},
                            {{"path", "index.html"}, {"content", "<h1>Hi</h1>\n"}, {"hash", "1"}}});
    }
    static std::string png() { return "data:image/png;base64,iVBORw0KGgo="; }
};

TEST_F(ClientConnectorTest, AnalyzeVerifyAndFixCommentsRunEndToEnd) {
    // The two modes make the agent answer differently, yet every check below has to hold for both.
    for (const char* agentMode : {"valid", "fenced"}) {
        auto client = start(agentMode);
        ASSERT_TRUE(client);
        ASSERT_EQ(test::await(client->health()), "");

        Recorded recorded;
        auto analyzed = test::await(client->run(body({{"kind", "analyze"}, {"images", {png(), png()}}, {"dom", "{}"}, {"files", files()}}),
                                                recorded.eventSink(), recorded.progressSink()),
                                    std::chrono::seconds(60));
        ASSERT_TRUE(analyzed.value) << analyzed.error;
        auto proposal = json::parse(text(*analyzed.value));
        EXPECT_EQ(proposal["path"], "src/site.css");
        EXPECT_EQ(proposal["findings"][0]["id"], "f1");
        EXPECT_FALSE(recorded.stages.empty());
        EXPECT_EQ(recorded.events.back().first, "codex_completed");

        // The findings of the first answer are passed on to the verify job, so the two kinds are
        // tested as the chain they form in use.
        auto verified = test::await(client->run(body({{"kind", "verify"}, {"images", {png(), png(), png()}}, {"dom", "{}"},
                                                      {"findings", proposal["findings"]}}),
                                                {}, {}),
                                    std::chrono::seconds(60));
        ASSERT_TRUE(verified.value) << verified.error;
        EXPECT_EQ(json::parse(text(*verified.value))["checks"][0]["status"], "verified");

        auto fixed = test::await(client->run(body({{"kind", "fix-comments"}, {"images", {png()}},
                                                   {"comments", {{{"id", "C7"}, {"comment", "Bigger"}}}}, {"files", files()}}),
                                             {}, {}),
                                 std::chrono::seconds(60));
        ASSERT_TRUE(fixed.value) << fixed.error;
        // The comment's id has to come back unchanged, as it is what ties the answer to the
        // comment.
        EXPECT_EQ(json::parse(text(*fixed.value))["addressedCommentIDs"], json::array({"C7"}));
        EXPECT_FALSE(client->currentJob());
        // The next pass sets another agent mode and needs a connector started after that.
        CodexConnectorProcess::shared().stop();
    }
}

TEST_F(ClientConnectorTest, AgentFailuresReachTheUserAsSentences) {
    // In the second row the text after the prefix is the agent's own, carried through connector
    // and client unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"prose", "Codex did not answer with JSON."},
        {"error", "Codex stopped with an error: fake agent failure: usage limit reached"},
    };
    for (const auto& [agentMode, error] : cases) {
        auto client = start(agentMode);
        ASSERT_TRUE(client);
        auto outcome = test::await(client->run(body({{"kind", "fix-comments"}, {"comments", {{{"id", "C1"}}}}, {"files", files()}}), {}, {}),
                                   std::chrono::seconds(60));
        EXPECT_EQ(outcome.error, error);
        CodexConnectorProcess::shared().stop();
    }
}

TEST_F(ClientConnectorTest, AnOverLargeResultIsRefusedAndTheJobDeleted) {
    // The same limit as in the scripted test, one result on it and one a byte over, this time with
    // the agent producing the bytes.
    for (std::size_t bytes : {std::size_t(150'000), std::size_t(150'001)}) {
        resultBytes.emplace("VANTORA_FAKE_AGENT_RESULT_BYTES", std::to_string(bytes));
        auto client = start("large");
        ASSERT_TRUE(client);
        Recorded recorded;
        auto outcome = test::await(client->run(body({{"kind", "analyze"}, {"files", files()}}), recorded.eventSink(), {}),
                                   std::chrono::seconds(60));
        ASSERT_FALSE(recorded.events.empty());
        // The codex_started detail begins "job=" followed by the id, so 4 characters are skipped
        // and the UUID's 36 are taken.
        const std::string id = recorded.events.front().second.substr(4, 36);
        if (bytes == 150'000) {
            ASSERT_TRUE(outcome.value) << outcome.error;
            EXPECT_EQ(text(*outcome.value).size(), 150'000u);
        } else {
            EXPECT_EQ(outcome.error, "Codex result is too large.");
            // The DELETE reached the connector: the finished job is forgotten there.
            unsigned status = 0;
            // The run is over before the connector has handled the DELETE, so the job is asked for
            // repeatedly until it is unknown.
            ASSERT_TRUE(test::runMainLoopUntil([&] {
                (void)jobReport(*client, id, status);
                return status == 404;
            })) << status;
        }
        CodexConnectorProcess::shared().stop();
    }
}

TEST_F(ClientConnectorTest, AHangingAgentIsEndedByTheClientsTimeLimit) {
    for (const char* agentMode : {"hang", "ignore-term"}) {
        auto client = start(agentMode);
        ASSERT_TRUE(client);
        // Long enough for the agent to start and write its process id, which is read below.
        client->jobTimeLimit = std::chrono::seconds(2);
        Recorded recorded;
        auto outcome = test::await(client->run(body({{"kind", "analyze"}, {"files", files()}}), recorded.eventSink(),
                                               recorded.progressSink()),
                                   std::chrono::seconds(60));
        EXPECT_EQ(outcome.error, "Codex reached the five-minute limit.");
        EXPECT_FALSE(recorded.stages.empty());
        // Taken once, before the wait, so the check follows exactly the processes this run
        // started.
        auto pids = agentPids();
        ASSERT_FALSE(pids.empty());
        // The automatic cancel ends the agent and what it started, KILL following a TERM it ignores.
        EXPECT_TRUE(test::runMainLoopUntil([&] {
            return std::none_of(pids.begin(), pids.end(), [](int pid) { return test::processExists(pid); });
        }, std::chrono::seconds(20))) << agentMode;
        // The connector takes the next job.
        mode.emplace("VANTORA_FAKE_AGENT_MODE", "valid");
        // The file would otherwise still list this pass's processes when the next mode reads it.
        std::filesystem::remove(environment.tmp.path() / "agent.pids");
        CodexConnectorProcess::shared().stop();
    }
}

TEST_F(ClientConnectorTest, ASecondJobWhileOneRunsGetsTheConnectorsSentence) {
    auto client = start("hang");
    ASSERT_TRUE(client);
    // A second client on the same record: it has no job of its own, so the refusal must come from
    // the connector and not from the client's own state.
    OrvexCodexClient other(client->connection());
    bool firstDone = false;
    std::string firstError;
    // Spawned and not awaited, because the first job has to stay open while the second is tried.
    // The callback writes to locals, so the test waits for firstDone before it leaves.
    spawn(client->run(body({{"kind", "analyze"}, {"files", files()}}), {}, {}), [&](std::optional<JSONValue>, std::exception_ptr failure) {
        firstError = userFacingDescription(failure);
        firstDone = true;
    });
    // Once the client holds a job id the connector has accepted the first job, so the second is
    // sure to meet a busy one.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return client->currentJob().has_value(); }));
    auto second = test::await(other.run(body({{"kind", "verify"}}), {}, {}));
    EXPECT_EQ(second.error, "Codex is already working on another request. Wait for it to finish or cancel it, then try again.");
    // Cancelling from the client ends the first job on the connector; its run sees it.
    EXPECT_EQ(test::await(client->cancel()), "");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return firstDone; }));
    // The first run had no cancel token fired and no time limit reached; it learns of the end from
    // its next poll, as in the scripted `cancelled` case.
    EXPECT_EQ(firstError, "Codex run was cancelled.");
}
