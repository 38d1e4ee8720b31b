#pragma once
// The coding agent chosen in the settings, read from the user defaults at every use.

#include "platform/Defaults.hpp"

#include <string>

namespace vantora {

class AgentProvider {
public:
    enum Kind { codex, claude };
    static constexpr const char* defaultsKey = "vantora.agentProvider";

    // "claude" gives Claude; "codex", any other text or nothing gives Codex.
    static Kind current() {
        const auto raw = Defaults::standard().stringValue(defaultsKey);
        return raw && *raw == "claude" ? claude : codex;
    }
    static const char* rawValue(Kind kind) { return kind == claude ? "claude" : "codex"; }
    static const char* name(Kind kind) { return kind == claude ? "Claude" : "Codex"; }
    static std::string currentName() { return name(current()); }
};

} // namespace vantora
