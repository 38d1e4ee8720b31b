#pragma once
// Turns a project map into canvas content and keeps it in step across rescans:
//   pageURL  joins a site address and a page path into the address a page frame loads;
//   merged   combines a fresh scan with the map shown before (same folder: the user's choices
//            stay; another folder or none: the first 10 static pages are selected);
//   build    makes or updates one live page frame per selected page (a grid of three columns
//            below the lowest frame), draws flow links between the pages from the links found
//            in their sources, removes the map's own links that no longer apply, and stores the
//            map.
// pageURL and merged are pure; build writes the store and runs on the main thread. Every write
// is one store operation; the caller groups them into one undo step when it wants one. No GTK.

#include "model/PagePresets.hpp"
#include "model/ProjectMapSnapshot.hpp"
#include "project/WebProjectScanner.hpp"

#include <optional>
#include <string>

namespace vantora {

class WorkspaceStore;

namespace ProjectMapBuilder {

inline constexpr double pageWidth = PagePresets::desktop.width;
inline constexpr double pageHeight = PagePresets::desktop.height;
inline constexpr int columns = 3;
inline constexpr double horizontalPitch = 1440;
inline constexpr double verticalPitch = 1020;
inline constexpr double leftEdge = 80;
inline constexpr double emptyCanvasTop = 80;
inline constexpr double gapBelowFrames = 160;
inline constexpr int maxPages = 10;

inline constexpr const char* badAddressText = "Use an http(s) site address and concrete page paths beginning with /.";
inline constexpr const char* selectionCountText = "Select between 1 and 10 pages for the live map.";
std::string missingExampleText(const std::string& routePath);

// The absolute address text; throws ProjectMapError code 2 when a rule is broken.
std::string pageURL(const std::string& base, const std::string& path);

ProjectMapSnapshot merged(const ProjectMapSnapshot& snapshot, const std::optional<ProjectMapSnapshot>& previous);

// Returns the map as stored. Throws ProjectMapError codes 2 to 4 before anything is written.
ProjectMapSnapshot build(const ProjectMapSnapshot& snapshot, WorkspaceStore& store);

// The prefix of the ids of the links a map draws.
std::string linkPrefix(const ProjectMapSnapshot& snapshot);

} // namespace ProjectMapBuilder

} // namespace vantora
