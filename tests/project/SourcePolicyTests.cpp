#include "project/SourcePolicy.hpp"
#include "project/URLRedaction.hpp"

#include <gtest/gtest.h>

using namespace vantora;

TEST(URLRedaction, AnAddressLosesItsUserPasswordAndCredentialItems) {
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"https://ana:hunter2@example.com/app?token=abc&page=2", "https://example.com/app?page=2"},
        {"https://example.com/app?api_key=abc", "https://example.com/app"},
        {"https://example.com/a?access_token=1&Authorization=2&client_secret=3&PASSWORD=4&api-key=5&apikey=6&q=x",
         "https://example.com/a?q=x"},
        {"https://example.com/docs?x=1#install", "https://example.com/docs?x=1#install"},
        {"http://user:pw@localhost:3000/settings/profile", "http://localhost:3000/settings/profile"},
        {"https://example.com/p%20q?page=2", "https://example.com/p%20q?page=2"},
        // Sign-in flows hand tokens back in the fragment: those pairs go as well.
        {"https://example.com/cb#access_token=abc&token_type=bearer&state=7", "https://example.com/cb#state=7"},
        {"https://example.com/cb#access_token=abc", "https://example.com/cb"},
        {"https://example.com/#/route?token=abc&tab=2", "https://example.com/#/route?tab=2"},
        // Everything but the credentials stays exactly as written.
        {"https://EXAMPLE.com/A%2fB?x=%41&Token=1", "https://EXAMPLE.com/A%2fB?x=%41"},
        {"http://[::1]:8080/a?token=1&b=2", "http://[::1]:8080/a?b=2"},
        {"mailto:a@example.com?subject=x&password=1", "mailto:a@example.com?subject=x"},
        {"https://example.com/?", "https://example.com/"},
    };
    for (const auto& c : cases) EXPECT_EQ(URLRedaction::redact(c.input), c.expected) << c.input;
}

TEST(URLRedaction, TextWithoutASchemeHasTokenValuesReplaced) {
    EXPECT_EQ(URLRedaction::redact("/settings?token=abc&tab=2"), "/settings?token=[redacted]&tab=2");
    EXPECT_EQ(URLRedaction::redact("/settings?ACCESS_TOKEN=abc#top"), "/settings?ACCESS_TOKEN=[redacted]#top");
    EXPECT_EQ(URLRedaction::redact("see the page with ?api_key=a b c & more"), "see the page with ?api_key=[redacted]& more");
    EXPECT_EQ(URLRedaction::redact("/cb#access_token=abc&x=1"), "/cb#access_token=[redacted]&x=1");
    EXPECT_EQ(URLRedaction::redact("Just a sentence, no address."), "Just a sentence, no address.");
    EXPECT_EQ(URLRedaction::redact("Note: open ?token=abc now"), "Note: open ?token=[redacted]");
    EXPECT_EQ(URLRedaction::redact("https://x.example/?token=1 and more"), "https://x.example/?token=[redacted]");
    EXPECT_EQ(URLRedaction::redact(""), "");
}

TEST(SourcePolicy, LikelySecretsAreJudgedByTheFileNameAlone) {
    for (const char* name : {"serviceAccountKey.json", "config/credentials.yml", ".secrets", "firebase-adminsdk-x1.json",
                             "keys/PRIVATE_KEY.pem", "service-account.json"}) {
        EXPECT_TRUE(SourcePolicy::isLikelySecret(name)) << name;
    }
    for (const char* name : {"keys.json", "env.local", "secrets/app.css", "src/app.css"}) {
        EXPECT_FALSE(SourcePolicy::isLikelySecret(name)) << name;
    }
}

TEST(SourcePolicy, BuildAndConfigurationFiles) {
    for (const char* name : {"package.json", "PostCSS.config.cjs", "tsconfig.build.json", "vite.config.ts",
                             "next.config.mjs", "tailwind.config.js", "config.json", "web/package-lock.json",
                             "npm-shrinkwrap.json", "jsconfig.json"}) {
        EXPECT_TRUE(SourcePolicy::isBuildOrConfigFile(name)) << name;
    }
    for (const char* name : {"app.config", "config", "configuration.js", "my.configuration.js", "src/config/app.css"}) {
        EXPECT_FALSE(SourcePolicy::isBuildOrConfigFile(name)) << name;
    }
}
