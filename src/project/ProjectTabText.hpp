#pragma once
// The Project tab's texts and rules that need no window: the status lines, the scan summary,
// the page filter, the example path offered for a dynamic page, and whether the tab can add
// its pages now. No GTK.

#include "model/ProjectMapSnapshot.hpp"

#include <string>
#include <string_view>

namespace vantora::ProjectTabText {

inline constexpr const char* defaultAddress = "http://localhost:3000";
inline constexpr const char* emptyStatus = "Choose a web project to discover its pages and inventory.";
inline constexpr const char* scanningStatus = "Reading pages and component imports…";
inline constexpr const char* bookmarkFailedStatus =
    "Linux did not allow Vantora Studio to remember this folder; you may need to choose it again after relaunch.";
inline constexpr const char* noMatchingPages = "No matching pages.";
inline constexpr const char* noPages = "No supported pages found. Components and variables are available in Library.";
inline constexpr const char* chooseFolderMessage =
    "Choose a web project folder. Vantora Studio discovers pages and components. You can choose to start its server "
    "when adding pages.";

// Routes that are selected and not missing.
int selectedCount(const ProjectMapSnapshot& map);
// "<n> of 10 pages selected\n<name> · <n> pages · <n> component candidates · <n> CSS variables".
std::string status(const ProjectMapSnapshot& map);
// "Scan complete · <n> new pages · <n> components · <n> CSS variables": new pages are the
// scanned routes whose path was not among the non-missing routes of the map before the scan.
std::string scanSummary(const ProjectMapSnapshot& before, const ProjectMapSnapshot& scan);
// Whether the route shows for the search text (path followed by source, any letter case).
bool matchesSearch(const ProjectRoute& route, std::string_view search);
// /blog/[slug] → /blog/example, /docs/[...slug] → /docs/example/page, /users/[userId] → /users/42.
std::string suggestedPath(std::string_view routePath);
// The text of a path checkbox: the path, and " · missing" for a vanished page.
std::string routeTitle(const ProjectRoute& route);

} // namespace vantora::ProjectTabText
