/*
 * Turns components and tokens into lower-cased match texts, one per entry in the same order, and
 * lets a query pick entries by index. The indices fit just the list the match texts were made
 * from, so both must be rebuilt together. The other functions turn single values into the texts
 * and colours of the rows and hold no state.
 */
#include "project/LibraryInventory.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace vantora::LibraryInventory {

std::string lowercased(std::string_view text) {
    bool ascii = true;
    for (char c : text) {
        // A byte from 0x80 up belongs to a multi-byte UTF-8 character, which the plain A to Z loop
        // cannot map.
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    std::string result;
    if (ascii) {
        result.assign(text);
        for (char& c : result)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return result;
    }
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the user's language; Turkish rules, for one,
    // would map "I" differently.
    unicode.toLower(icu::Locale::getRoot());
    unicode.toUTF8String(result);
    return result;
}

std::string componentMatchText(const ProjectComponent& component) {
    // With no separator a query can match across the join: "nsrc" finds name "Button" with source
    // "src/a.tsx".
    std::string text = component.name + component.source;
    for (std::size_t i = 0; i < component.pages.size(); ++i) {
        if (i) text += ' ';
        text += component.pages[i];
    }
    return lowercased(text);
}

std::string tokenMatchText(const ProjectToken& token) { return lowercased(token.name + token.value + token.source); }

std::vector<std::string> componentMatchTexts(const std::vector<ProjectComponent>& components) {
    std::vector<std::string> texts;
    texts.reserve(components.size());
    for (const auto& component : components) texts.push_back(componentMatchText(component));
    return texts;
}

std::vector<std::string> tokenMatchTexts(const std::vector<ProjectToken>& tokens) {
    std::vector<std::string> texts;
    texts.reserve(tokens.size());
    for (const auto& token : tokens) texts.push_back(tokenMatchText(token));
    return texts;
}

std::vector<std::size_t> filter(const std::vector<std::string>& matchTexts, std::string_view query) {
    std::vector<std::size_t> kept;
    kept.reserve(matchTexts.size());
    // The match texts are already lower-cased, so the query goes through the same function once,
    // before the loop.
    const std::string needle = lowercased(query);
    for (std::size_t i = 0; i < matchTexts.size(); ++i)
        if (needle.empty() || matchTexts[i].find(needle) != std::string::npos) kept.push_back(i);
    return kept;
}

std::string locationText(const std::string& source, std::int64_t line) { return source + ":" + std::to_string(line); }

std::string pageUsageText(const std::vector<std::string>& pages) {
    if (pages.empty()) return "No page usage found";
    std::string text = "Used on ";
    // Six pages list the first four and then " +2"; exactly four get no suffix.
    for (std::size_t i = 0; i < pages.size() && i < 4; ++i) {
        if (i) text += ", ";
        text += pages[i];
    }
    if (pages.size() >= 5) text += " +" + std::to_string(pages.size() - 4);
    return text;
}

std::optional<std::array<double, 3>> color(std::string_view value) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!value.empty() && space(value.front())) value.remove_prefix(1);
    while (!value.empty() && space(value.back())) value.remove_suffix(1);
    if (value.empty() || value.front() != '#') return std::nullopt;
    value.remove_prefix(1);
    std::string hex(value);
    // "#0af" becomes "00aaff". The braced list copies the old characters before the assignment
    // replaces them.
    if (hex.size() == 3) hex = {hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
    if (hex.size() != 6) return std::nullopt;
    unsigned number = 0;
    for (char c : hex) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return std::nullopt;
        number = number * 16 + static_cast<unsigned>(digit);
    }
    // One byte per channel: 00aaff gives 0, 170 / 255 and 1.
    return std::array<double, 3>{((number >> 16) & 0xFF) / 255.0, ((number >> 8) & 0xFF) / 255.0, (number & 0xFF) / 255.0};
}

std::string swatchText(const ProjectToken& token) {
    // The search minds case: "font-size" gives "Aa", "Font-size" gives "{}".
    return token.name.find("font") != std::string::npos ? "Aa" : "{}";
}

std::string componentStatus(const std::optional<ProjectMapSnapshot>& map) {
    if (!map) return "Import a web project with + \u2192 Project to see its components and variables.";
    return std::to_string(map->components.size()) + " components found in this project. Live previews are optional.";
}

std::string variablesStatus(const std::optional<ProjectMapSnapshot>& map) {
    return std::to_string(map ? map->tokens.size() : 0) + " visual variables and explicit values found in this project.";
}

std::string emptyComponentsText(bool hasMap, std::string_view query) {
    // A missing map decides first, whatever the query holds.
    if (!hasMap) return noMapListText;
    return query.empty() ? noComponentsText : noMatchComponentsText;
}

std::string emptyVariablesText(bool hasMap) { return hasMap ? noVariablesText : noMapListText; }

} // namespace vantora::LibraryInventory
