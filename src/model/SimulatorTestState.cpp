/*
 * Checks a simulator test state, converts it to and from JSON, and turns it into launch
 * environment variables and expanded text. fromJSON looks only at structure: the required members,
 * their types, a known theme and readable steps. The limits on size, blank text, NUL bytes and
 * data keys are in validate, so a caller that needs them has to run it after parsing. expand reads
 * only account and data, and changes nothing in the state.
 */
#include "model/SimulatorTestState.hpp"

#include "model/JSONValue.hpp"
#include "model/SimulatorCaptureFailure.hpp"

namespace vantora {

namespace {

constexpr const char* stateMessage =
    "Name the test state, choose a ready label / identifier, and use up to 32 test data values and 30 preparation actions.";
constexpr const char* preparationMessage = "Complete each preparation action.";
constexpr const char* unknownPlaceholder = "Unknown test-state placeholder. Use {{account}} or {{data.key}}.";
constexpr const char* unclosedPlaceholder = "Unclosed test-state placeholder.";

// Environment variables and process arguments end at their first NUL, so text holding one would be
// cut short there.
bool hasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// Keys are 1 to 64 ASCII letters, digits or underscores and start with a letter: user_1 passes,
// 1user and user-1 do not. No brace can occur, which lets expand find each valid key inside
// {{data.key}}.
bool isDataKey(const std::string& key) {
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (key.empty() || key.size() > 64 || !letter(key.front())) return false;
    for (char c : key) {
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
    }
    return true;
}

JSONValue dataObject(const std::map<std::string, std::string>& data) {
    JSONObject object;
    for (const auto& [key, value] : data) object.emplace(key, JSONValue(value));
    return JSONValue(std::move(object));
}

} // namespace

std::string_view SimulatorTestState::rawValue(Theme theme) {
    switch (theme) {
    case Theme::system: return "system";
    case Theme::light: return "light";
    case Theme::dark: return "dark";
    }
    return "system";
}

std::optional<SimulatorTestState::Theme> SimulatorTestState::themeFrom(std::string_view raw) {
    // Comparing through rawValue keeps both directions in step; the match is exact, so Dark is not
    // found. A new theme must be added to this list as well.
    for (Theme t : {Theme::system, Theme::light, Theme::dark}) {
        if (rawValue(t) == raw) return t;
    }
    return std::nullopt;
}

void SimulatorTestState::validate() const {
    auto fail = [](const char* message) { throw SimulatorCaptureFailure(message); };
    if (hasNul(name) || hasNul(account) || hasNul(readySelector)) fail(stateMessage);
    for (const auto& [key, value] : data) {
        if (hasNul(value)) fail(stateMessage);
    }
    for (const auto& step : preparation) {
        if (hasNul(step.value)) fail(stateMessage);
    }
    if (isBlank(name) || name.size() > 256 || account.size() > 512 || data.size() > 32 || preparation.size() > 30 ||
        launchArguments.size() > 30 || isBlank(readySelector) || readySelector.size() > 4096)
        fail(stateMessage);
    for (const auto& [key, value] : data) {
        if (!isDataKey(key) || value.size() > 4096) fail(stateMessage);
    }
    for (const auto& argument : launchArguments) {
        if (argument.size() > 4096 || hasNul(argument)) fail(stateMessage);
    }
    // The per-value limit alone would let 32 values reach 131072 bytes, so the whole object is
    // capped too. Four values of 4096 bytes already fail: they make 16384 before keys and quotes
    // are added.
    auto encoded = dataObject(data).write(JSONWriteOptions::compactEscapingSlashes());
    if (!encoded || encoded->size() > 16384) fail(stateMessage);
    for (const auto& step : preparation) {
        if (step.value.size() > 4096 || (SimulatorCaptureStep::needsValue(step.action) && isBlank(step.value)))
            fail(preparationMessage);
    }
}

std::string SimulatorTestState::expand(std::string_view value) const {
    // Placeholders are "{{", one or more characters other than braces, "}}", matched left to
    // right without overlapping; inserted text is never scanned again.
    std::string result;
    std::size_t cursor = 0;
    auto appendLiteral = [&](std::string_view literal) {
        // A {{ left in literal text never became a placeholder, so it is an error rather than
        // output.
        if (literal.find("{{") != std::string_view::npos) throw SimulatorCaptureFailure(unclosedPlaceholder);
        result.append(literal);
    };
    std::size_t search = 0;
    while (true) {
        const std::size_t open = value.find("{{", search);
        if (open == std::string_view::npos) break;
        std::size_t nameEnd = open + 2;
        while (nameEnd < value.size() && value[nameEnd] != '{' && value[nameEnd] != '}') ++nameEnd;
        // At the end of the text substr gives an empty view, which counts as no match. With
        // {{{account}} the first try at 0 stops on the third brace, the retry at 1 matches, and
        // the literal before it is a single {.
        if (nameEnd == open + 2 || value.substr(nameEnd, 2) != "}}") {
            search = open + 1;  // no match starts here; a later "{{" may still open one
            continue;
        }
        appendLiteral(value.substr(cursor, open - cursor));
        const std::string_view placeholder = value.substr(open + 2, nameEnd - open - 2);
        if (placeholder == "account") {
            // Appended directly, not through appendLiteral, so an account that contains {{ is kept
            // as it is.
            result.append(account);
        } else if (placeholder.substr(0, 5) == "data.") {
            const auto it = data.find(std::string(placeholder.substr(5)));
            if (it == data.end()) throw SimulatorCaptureFailure(unknownPlaceholder);
            result.append(it->second);
        } else {
            throw SimulatorCaptureFailure(unknownPlaceholder);
        }
        cursor = nameEnd + 2;
        search = cursor;
    }
    appendLiteral(value.substr(cursor));
    if (result.size() > 4096) throw SimulatorCaptureFailure("Expanded test-state value exceeds 4 KiB.");
    return result;
}

std::map<std::string, std::string> SimulatorTestState::launchEnvironment() const {
    auto encoded = dataObject(data).write(JSONWriteOptions::compact());
    // If the data cannot be encoded its variable holds an empty object, so all four variables are
    // set in either case.
    return {{"VANTORA_TEST_STATE", name},
            {"VANTORA_TEST_ACCOUNT", account},
            {"VANTORA_TEST_DATA", encoded ? std::move(encoded.value()) : std::string("{}")},
            {"VANTORA_TEST_THEME", std::string(rawValue(theme))}};
}

std::optional<SimulatorTestState> SimulatorTestState::fromJSON(const JSONValue& value) {
    if (!value.isObject()) return std::nullopt;
    // Gives a pointer into value, or null for an absent member, so the texts are not copied until
    // the state is built.
    auto string = [&](const char* key) -> const std::string* {
        const JSONValue* member = value.find(key);
        return member ? member->asString() : nullptr;
    };
    const std::string* name = string("name");
    const std::string* account = string("account");
    const std::string* themeText = string("theme");
    const std::string* ready = string("readySelector");
    const JSONValue* data = value.find("data");
    const JSONValue* arguments = value.find("launchArguments");
    const JSONValue* preparation = value.find("preparation");
    if (!name || !account || !themeText || !ready || !data || !data->isObject() || !arguments || !arguments->isArray() ||
        !preparation)
        return std::nullopt;
    auto theme = themeFrom(*themeText);
    auto steps = simulatorCaptureSteps(*preparation);
    if (!theme || !steps) return std::nullopt;
    // Positional, so the order must follow the struct's fields; the two empty braces are data and
    // launchArguments, filled below. One non-string member in either rejects the whole state.
    SimulatorTestState state{*name, *account, {}, *theme, {}, std::move(*steps), *ready};
    for (const auto& [key, member] : *data->asObject()) {
        if (!member.isString()) return std::nullopt;
        state.data.emplace(key, *member.asString());
    }
    for (const JSONValue& argument : *arguments->asArray()) {
        if (!argument.isString()) return std::nullopt;
        state.launchArguments.push_back(*argument.asString());
    }
    return state;
}

JSONValue SimulatorTestState::jsonValue() const {
    JSONArray arguments;
    for (const auto& argument : launchArguments) arguments.emplace_back(argument);
    // Writes the seven keys that fromJSON requires. The namespace qualifier on the preparation
    // call is needed because this member function hides the free function of the same name.
    return JSONValue::object({{"name", JSONValue(name)},
                              {"account", JSONValue(account)},
                              {"data", dataObject(data)},
                              {"theme", JSONValue(rawValue(theme))},
                              {"launchArguments", JSONValue(std::move(arguments))},
                              {"preparation", vantora::jsonValue(preparation)},
                              {"readySelector", JSONValue(readySelector)}});
}

} // namespace vantora
