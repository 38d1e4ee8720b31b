#pragma once
// What the Library overlay lists, without a widget: which components and variables a search
// keeps (lower-cased match texts, substring search, stored order), the rows' texts, the swatch
// colour of a token value and the status and empty-list texts. No GTK.

#include "model/ProjectMapSnapshot.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::LibraryInventory {

inline constexpr const char* noMapListText = "Import a project with + \u2192 Project.";
inline constexpr const char* noMatchComponentsText = "No matching components found.";
inline constexpr const char* noComponentsText = "No component candidates were found in this project.";
inline constexpr const char* noVariablesText = "No matching CSS variables found in this project.";
inline constexpr const char* setupText = "Optional: connect the local helper to render live component previews.";

// Full Unicode lower-case mapping.
std::string lowercased(std::string_view text);
// Name + source + pages joined by spaces (nothing between name, source and the pages).
std::string componentMatchText(const ProjectComponent& component);
// Name + value + source, nothing between.
std::string tokenMatchText(const ProjectToken& token);

// The indices of the kept entries, in stored order. The query is lower-cased, not trimmed; an
// empty query keeps everything. `matchTexts` are the lower-cased match texts of the entries.
std::vector<std::size_t> filter(const std::vector<std::string>& matchTexts, std::string_view query);
std::vector<std::string> componentMatchTexts(const std::vector<ProjectComponent>& components);
std::vector<std::string> tokenMatchTexts(const std::vector<ProjectToken>& tokens);

std::string locationText(const std::string& source, std::int64_t line);
// "Used on " + the first four pages (", ") + " +N" for five or more; "No page usage found".
std::string pageUsageText(const std::vector<std::string>& pages);
// 3 or 6 hex digits after "#" (trimmed): opaque RGB 0…1; otherwise nothing.
std::optional<std::array<double, 3>> color(std::string_view value);
// The swatch text of a token without a colour: "Aa" when the name holds "font", else "{}".
std::string swatchText(const ProjectToken& token);

std::string componentStatus(const std::optional<ProjectMapSnapshot>& map);
std::string variablesStatus(const std::optional<ProjectMapSnapshot>& map);
// The text shown in place of an empty list.
std::string emptyComponentsText(bool hasMap, std::string_view query);
std::string emptyVariablesText(bool hasMap);

} // namespace vantora::LibraryInventory
