/*
 * Checks how the chosen agent and its model are read from and written to the defaults store, and
 * which fixed texts and keys belong to each agent. Tests that touch settings first put an
 * in-memory store behind Defaults::standard(), so AgentProvider and the test's direct reads and
 * writes meet in the same place. That store has to exist before the first setting is read.
 */
#include "model/AgentProvider.hpp"
#include "platform/NotificationCenter.hpp"
#include "AgentsTestSupport.hpp"

#include <gtest/gtest.h>

using namespace vantora;

TEST(AgentProvider, OnlyTheExactRawValueClaudeSelectsClaude) {
    test::InMemoryDefaults defaults;
    EXPECT_EQ(AgentProvider::current(), AgentProvider::codex);
    // Near misses in case and trailing space, a known other value and an unknown one: matching is
    // exact, and what does not match falls back to codex.
    for (const char* stored : {"Claude", "CLAUDE", "claude ", "codex", "other"}) {
        Defaults::standard().set(AgentProvider::providerKey, stored);
        EXPECT_EQ(AgentProvider::current(), AgentProvider::codex) << stored;
    }
    Defaults::standard().set(AgentProvider::providerKey, "claude");
    EXPECT_EQ(AgentProvider::current(), AgentProvider::claude);
    // A number under the key counts as no choice, although "claude" was stored there a moment
    // before.
    Defaults::standard().set(AgentProvider::providerKey, 3);
    EXPECT_EQ(AgentProvider::current(), AgentProvider::codex);
}

TEST(AgentProvider, NamesAndTextsPerAgent) {
    AgentProvider codex = AgentProvider::codex;
    AgentProvider claude = AgentProvider::claude;
    EXPECT_EQ(codex.name(), "Codex");
    EXPECT_EQ(claude.name(), "Claude");
    EXPECT_EQ(codex.productName(), "Codex");
    EXPECT_EQ(claude.productName(), "Claude Code");
    EXPECT_EQ(codex.binaryOverrideKey(), "VANTORA_CODEX_BINARY");
    EXPECT_EQ(claude.binaryOverrideKey(), "VANTORA_CLAUDE_BINARY");
    EXPECT_EQ(codex.signInHint(), "Install Codex and sign in, then connect here. No API key needed.");
    EXPECT_EQ(claude.signInHint(),
              "Install Claude Code and run `claude` once in a terminal to sign in, then connect here. No API key needed.");
    EXPECT_EQ(codex.modelKey(), "vantora.agentModel.codex");
    EXPECT_EQ(claude.modelKey(), "vantora.agentModel.claude");
    EXPECT_EQ(AgentProvider::fromRawValue("claude"), AgentProvider(AgentProvider::claude));
    EXPECT_FALSE(AgentProvider::fromRawValue("Claude").has_value());
}

TEST(AgentProvider, ModelIsTrimmedWhileCustomModelIsKeptAsStored) {
    test::InMemoryDefaults defaults;
    AgentProvider claude = AgentProvider::claude;
    Defaults::standard().set(claude.modelKey(), "  opus-5\n");
    EXPECT_EQ(claude.model(), "opus-5");
    EXPECT_EQ(claude.customModel(), "  opus-5\n");
}

TEST(AgentProvider, SettingABlankModelRemovesItAndFallsBackToTheDefault) {
    test::InMemoryDefaults defaults;
    AgentProvider codex = AgentProvider::codex;
    AgentProvider claude = AgentProvider::claude;
    codex.setModel(" my-model \n");
    EXPECT_EQ(Defaults::standard().stringValue(codex.modelKey()), "my-model");
    // A real model is stored first, so the blank one has something to remove; otherwise the
    // missing key below would prove nothing.
    codex.setModel("   ");
    claude.setModel("x");
    claude.setModel("\t\n");
    EXPECT_FALSE(Defaults::standard().value(codex.modelKey()).has_value());
    EXPECT_FALSE(Defaults::standard().value(claude.modelKey()).has_value());
    EXPECT_EQ(codex.model(), "gpt-6-orvex");
    EXPECT_FALSE(claude.model().has_value());
    // With nothing stored, customModel() is an empty string, while model() gives codex its default
    // and claude no value.
    EXPECT_EQ(codex.customModel(), "");
}

TEST(AgentProvider, SettingTheCurrentAgentPostsEvenWhenUnchanged) {
    test::InMemoryDefaults defaults;
    int posts = 0;
    auto subscription = NotificationCenter::defaultCenter().observe(AgentProvider::changed, [&] { ++posts; });
    // Codex is already the current agent here through the fallback, yet the post is expected, as
    // it is for the repeated call below.
    AgentProvider::setCurrent(AgentProvider::codex);
    EXPECT_EQ(posts, 1);
    AgentProvider::setCurrent(AgentProvider::codex);
    EXPECT_EQ(posts, 2);
    EXPECT_EQ(Defaults::standard().stringValue(AgentProvider::providerKey), "codex");
    AgentProvider::setCurrent(AgentProvider::claude);
    EXPECT_EQ(AgentProvider::current(), AgentProvider::claude);
    // The count stands at 3 after the switch to claude; the next change must leave it there, since
    // the observer is gone.
    subscription.release();
    AgentProvider::setCurrent(AgentProvider::codex);
    EXPECT_EQ(posts, 3);
}
