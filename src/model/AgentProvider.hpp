#pragma once
// The chosen local coding agent and its model. Holds nothing of its own: every read goes to the
// user defaults ("vantora.agentProvider", "vantora.agentModel.<agent>"), so a change made
// anywhere is seen everywhere at the next read. Main thread only.

#include <optional>
#include <string>

namespace vantora {

class AgentProvider {
public:
    enum Value { codex, claude };

    static constexpr const char* changed = "VantoraAgentProviderChanged";
    static constexpr const char* providerKey = "vantora.agentProvider";

    constexpr AgentProvider(Value value = codex) : value_(value) {}  // NOLINT: implicit on purpose
    constexpr operator Value() const { return value_; }              // NOLINT

    static constexpr AgentProvider allCases(int index) { return index == 0 ? codex : claude; }
    static std::optional<AgentProvider> fromRawValue(const std::string& raw);

    // Exactly "claude" reads as Claude; anything else, or nothing, as Codex.
    static AgentProvider current();
    // Stores the raw value, then posts "VantoraAgentProviderChanged" (even when unchanged).
    static void setCurrent(AgentProvider provider);

    std::string rawValue() const;
    std::string name() const;         // "Codex", "Claude"
    std::string productName() const;  // "Codex", "Claude Code"
    std::string signInHint() const;
    std::string binaryOverrideKey() const;  // "VANTORA_CODEX_BINARY", "VANTORA_CLAUDE_BINARY"
    std::optional<std::string> defaultModel() const;
    std::string modelKey() const;  // "vantora.agentModel." + raw value

    // The stored model trimmed of whitespace and line breaks, else the default model.
    std::optional<std::string> model() const;
    // The stored model exactly as stored, or "".
    std::string customModel() const;
    // Stores the trimmed text, or removes the key when it trims to nothing. Posts nothing.
    void setModel(const std::string& text) const;

private:
    Value value_;
};

// Whitespace and line breaks trimmed from both ends (Unicode-aware).
std::string trimmedWhitespaceAndNewlines(const std::string& text);

} // namespace vantora
