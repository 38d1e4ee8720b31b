/*
 * Follows a key from input to result line: the provider trims and checks it and builds a request,
 * the probe sends that request, and the answer becomes a verified line or an error. The rules for
 * requests and answers are tested directly, without a network. The full check runs on the main
 * loop against local fake servers, which replace a provider's base address. That address is shared
 * state, so tests that change it use the fixture, which clears it afterwards. Failures arrive as
 * exceptions, and the helpers turn them into text so that a test can compare them.
 */
#include "agents/ConnectionProvider.hpp"
#include "FakeProviderServer.hpp"
#include "AgentsTestSupport.hpp"

#include <gtest/gtest.h>

using namespace vantora;

namespace {

// Catches settings errors only, so an exception of another type fails the test instead of passing
// as a text. The closing words stand for an answer that was accepted.
std::string failureOf(ConnectionProvider provider, unsigned status, const std::string& body = "{}") {
    try {
        ConnectionProbe::result(provider, HTTPResponse{status, body, false});
    } catch (const ConnectionSettingsError& error) {
        return error.message();
    }
    return "(no failure)";
}

// Runs the check on the main loop; the line, or the error's text prefixed by its kind.
std::string runCheck(ConnectionProvider provider, const std::string& key) {
    std::optional<std::string> outcome;
    // The callback gets either a line or an exception. The exception is rethrown only when there
    // is no line, since rethrowing a null pointer is not allowed.
    spawn(ConnectionProbe::check(provider, key), [&](std::optional<std::string> line, std::exception_ptr failure) {
        if (line) {
            outcome = *line;
            return;
        }
        try {
            std::rethrow_exception(failure);
        } catch (const ConnectionSettingsError& error) {
            // The prefix keeps apart an answer that was judged and refused and a request that
            // never got an answer.
            outcome = "settings: " + error.message();
        } catch (const NetworkError& error) {
            outcome = std::string("network: ") + error.what();
        } catch (...) {
            outcome = "other";
        }
    });
    EXPECT_TRUE(test::runMainLoopUntil([&] { return outcome.has_value(); }));
    return outcome.value_or("(none)");
}

// The teardown also runs after a failed assertion, so the address of a server that has stopped
// does not carry over into the next test.
class KeyProbeTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (auto provider : ConnectionProvider::allCases) ConnectionProvider::setBaseURLForTesting(provider, "");
    }
};

} // namespace

TEST(ConnectionProvider, CasesTitlesAndKeychainKeys) {
    std::vector<std::string> raw, titles, keys;
    for (auto provider : ConnectionProvider::allCases) {
        raw.push_back(ConnectionProvider(provider).rawValue());
        titles.push_back(ConnectionProvider(provider).title());
        keys.push_back(ConnectionProvider(provider).keychainKey());
    }
    EXPECT_EQ(raw, (std::vector<std::string>{"github", "openai", "anthropic", "gemini"}));
    EXPECT_EQ(titles, (std::vector<std::string>{"GitHub", "OpenAI", "Anthropic", "Google Gemini"}));
    // Saved keys are found by these names, so changing one would leave a key stored under the old
    // name behind.
    EXPECT_EQ(keys, (std::vector<std::string>{"gh_token", "api_openai_key", "api_anthropic_key", "api_gemini_key"}));
    EXPECT_EQ(ConnectionProvider(ConnectionProvider::github).purpose(), "Access private repositories when adding GitHub frames.");
    EXPECT_EQ(ConnectionProvider(ConnectionProvider::gemini).purpose(),
              "Save an API key and verify access. Canvas AI actions currently use Codex.");
    // Raw values are matched with case: "GitHub" is the title, and only "github" is a raw value.
    EXPECT_FALSE(ConnectionProvider::fromRawValue("GitHub").has_value());
    EXPECT_EQ(ConnectionProvider::fromRawValue("anthropic"), ConnectionProvider(ConnectionProvider::anthropic));
}

TEST(ConnectionProvider, KeysAreTrimmedAndRefusedWithSpacesLineBreaksOrBadLength) {
    const std::string refused = "Enter a valid key without spaces or line breaks.";
    ConnectionProvider github = ConnectionProvider::github;
    auto accepted = github.request("ghp_abc\n");
    ASSERT_TRUE(accepted.ok());
    EXPECT_EQ(accepted->headers.at("Authorization"), "Bearer ghp_abc");
    EXPECT_EQ(accepted->headers.at("User-Agent"), "Vantora");
    EXPECT_EQ(accepted->headers.at("Accept"), "application/json");
    EXPECT_EQ(accepted->timeout, std::chrono::milliseconds(15000));
    // Whitespace is trimmed at the ends only; inside the key it is refused, the no-break space
    // included. The blank key trims down to nothing and fails as an empty one does. The literal
    // with \x01 is split because the hex escape would otherwise take in the letters c and d. The
    // last key is one character over the limit of 8192, which is itself accepted below.
    for (const std::string& key : {std::string("ab cd"), std::string("ab\tcd"), std::string(""), std::string("  \n"),
                                   std::string("ab\u00a0cd"), std::string("ab\x01" "cd"), std::string(8193, 'k')}) {
        auto result = github.request(key);
        ASSERT_FALSE(result.ok()) << key.size();
        EXPECT_EQ(result.error().message(), refused);
    }
    EXPECT_TRUE(github.request(std::string(8192, 'k')).ok());
}

TEST(ConnectionProvider, EachProviderSendsItsOwnHeadersToItsEndpoint) {
    auto anthropic = ConnectionProvider(ConnectionProvider::anthropic).request("sk-ant");
    // Asking for one model is enough, since the check needs to know only whether the key opens the
    // list.
    EXPECT_EQ(anthropic->url, "https://api.anthropic.com/v1/models?limit=1");
    EXPECT_EQ(anthropic->headers.at("x-api-key"), "sk-ant");
    EXPECT_EQ(anthropic->headers.at("anthropic-version"), "2023-06-01");
    auto gemini = ConnectionProvider(ConnectionProvider::gemini).request("g");
    EXPECT_EQ(gemini->url, "https://generativelanguage.googleapis.com/v1beta/models?pageSize=1");
    EXPECT_EQ(gemini->headers.at("x-goog-api-key"), "g");
    // The key travels in Gemini's own header and must not be sent a second time as a bearer token.
    EXPECT_EQ(gemini->headers.count("Authorization"), 0u);
    auto openai = ConnectionProvider(ConnectionProvider::openai).request("sk");
    EXPECT_EQ(openai->url, "https://api.openai.com/v1/models");
    EXPECT_EQ(openai->headers.at("Authorization"), "Bearer sk");
    EXPECT_EQ(ConnectionProvider(ConnectionProvider::github).request("t")->url, "https://api.github.com/user");
}

TEST(ConnectionProbe, AnswersMapToTheirLines) {
    using P = ConnectionProvider;
    EXPECT_EQ(failureOf(P::openai, 0), "Invalid response. Try again.");
    EXPECT_EQ(failureOf(P::openai, 401), "Key rejected. Replace it and try again.");
    EXPECT_EQ(failureOf(P::openai, 403), "Access denied. Check the key\u2019s permissions and account access.");
    EXPECT_EQ(failureOf(P::openai, 429), "Rate limit reached. Try again later.");
    // Redirects are errors in their own right, because following one would hand the key to another
    // address.
    EXPECT_EQ(failureOf(P::openai, 301), "Unexpected redirect. The key was not forwarded.");
    EXPECT_EQ(failureOf(P::openai, 302), "Unexpected redirect. The key was not forwarded.");
    EXPECT_EQ(failureOf(P::openai, 500), "Provider returned HTTP 500. Try again later.");
    // A status without a text of its own, below 200 as well as at 500, falls through to the
    // general line with its number.
    EXPECT_EQ(failureOf(P::openai, 101), "Provider returned HTTP 101. Try again later.");
    // JSON that is not an object and text that is not JSON give the same line. An object without
    // the expected list gets a different one.
    EXPECT_EQ(failureOf(P::gemini, 200, "[]"), "Unexpected response from provider.");
    EXPECT_EQ(failureOf(P::gemini, 200, "nope"), "Unexpected response from provider.");
    // Gemini lists its models under "models", so the "data" list that satisfies OpenAI does not
    // count here.
    EXPECT_EQ(failureOf(P::gemini, 200, R"({"data": []})"), "Provider did not return a model list.");
    // The list is present, but its entry is a number and not an object.
    EXPECT_EQ(failureOf(P::anthropic, 200, R"({"data": [1]})"), "Provider did not return a model list.");
    EXPECT_EQ(failureOf(P::github, 200, R"({"login": ""})"), "GitHub account could not be verified.");
    // An empty list is enough: being allowed to read it proves the access. The next line shows
    // that 204 counts as success as well as 200.
    EXPECT_EQ(ConnectionProbe::result(P::openai, {200, R"({"data": []})", false}), "Verified \u00b7 API access available");
    EXPECT_EQ(ConnectionProbe::result(P::gemini, {204, R"({"models": [{}]})", false}), "Verified \u00b7 API access available");
    EXPECT_EQ(failureOf(P::openai, 200, R"({"data": []})"), "(no failure)");
    // Same status and body as the answer accepted above, so the flag alone makes the probe refuse
    // it.
    HTTPResponse huge{200, R"({"data": []})", true};
    EXPECT_THROW(ConnectionProbe::result(P::openai, huge), ConnectionSettingsError);
}

TEST(ConnectionProbe, AGitHubLoginIsCutToEightyCharacters) {
    std::string login;
    // Builds 79 letters and then 21 accented ones, each made of two code points. The cut counts
    // characters as a reader sees them: 80 of them are 81 code points, or 82 bytes in UTF-8.
    // Counting code points would stop after the bare e and lose its accent.
    for (int i = 0; i < 100; ++i) login += (i < 79 ? "a" : "e\u0301");  // the 80th is e + combining accent
    auto line = ConnectionProbe::result(ConnectionProvider::github, {200, "{\"login\": \"" + login + "\"}", false});
    EXPECT_EQ(line, "Verified \u00b7 " + std::string(79, 'a') + "e\u0301");
}

TEST_F(KeyProbeTest, ACheckSendsTheKeyOnlyToTheEndpointAndRefusesRedirects) {
    test::FakeProviderServer provider;
    // Stands in for the redirect's target, so that a forwarded request would be seen here.
    test::FakeProviderServer elsewhere;
    ConnectionProvider::setBaseURLForTesting(ConnectionProvider::openai, provider.base());
    provider.answer = {302, "", {{"Location", elsewhere.base() + "/v1/models"}}, false};
    EXPECT_EQ(runCheck(ConnectionProvider::openai, " sk-test \n"), "settings: Unexpected redirect. The key was not forwarded.");
    // An assertion that stops the test, because the next lines index into the list.
    ASSERT_EQ(provider.requests.size(), 1u);
    EXPECT_EQ(provider.requests[0].path, "/v1/models");
    EXPECT_EQ(provider.requests[0].headers["Authorization"], "Bearer sk-test");
    EXPECT_TRUE(elsewhere.requests.empty()) << "the redirect's target is never asked";

    // The same server now plays another provider, so the newest request is read with `back()`.
    ConnectionProvider::setBaseURLForTesting(ConnectionProvider::anthropic, provider.base());
    provider.answer = {200, R"({"data": [{"id": "m"}]})", {}, false};
    EXPECT_EQ(runCheck(ConnectionProvider::anthropic, "sk-ant"), "Verified \u00b7 API access available");
    EXPECT_EQ(provider.requests.back().query, "limit=1");
    EXPECT_EQ(provider.requests.back().headers["x-api-key"], "sk-ant");
}

TEST_F(KeyProbeTest, AProviderThatNeverAnswersTimesOutOnTheClock) {
    test::FakeProviderServer provider;
    provider.answer.neverAnswer = true;
    ConnectionProvider::setBaseURLForTesting(ConnectionProvider::github, provider.base());
    // Installed before the check starts, so that its timeout is measured on this clock. No real
    // time has to pass.
    VirtualClock clock;
    ScopedClock scoped(clock);
    std::optional<std::string> outcome;
    spawn(ConnectionProbe::check(ConnectionProvider::github, "ghp"), [&](std::optional<std::string>, std::exception_ptr failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const NetworkError& error) {
            outcome = error.what();
        } catch (...) {
            outcome = "other";
        }
    });
    // The clock may move only once the request is under way; otherwise the time could pass before
    // the timeout is set.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !provider.requests.empty(); }));
    // One millisecond short of the request's limit: 14999 + 1 = 15000. Draining the loop gives a
    // timeout that fires too early the chance to show itself before the check that nothing has
    // happened.
    clock.advance(std::chrono::milliseconds(14999));
    test::drainMainLoop();
    EXPECT_FALSE(outcome.has_value());
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, "The request timed out.");
}

TEST_F(KeyProbeTest, AnUnreachableProviderIsANetworkError) {
    // Port 1 on the local machine is expected to have no listener, so the connection fails before
    // there is any answer to judge.
    ConnectionProvider::setBaseURLForTesting(ConnectionProvider::gemini, "http://127.0.0.1:1");
    auto outcome = runCheck(ConnectionProvider::gemini, "g");
    // Only the kind of error is compared; the full text is printed when the check fails.
    EXPECT_EQ(outcome.rfind("network: ", 0), 0u) << outcome;
}
