/*
 * Turns project map snapshots into display strings and small decisions, keeping no state between
 * calls. Routes marked missing are left out of the status counts and of the known pages that a new
 * scan is compared with. The filter lower-cases both sides before it compares, and the example
 * path is rebuilt piece by piece from the route path.
 */
#include "project/ProjectTabText.hpp"

#include <glib.h>

#include <set>

namespace vantora::ProjectTabText {

namespace {

std::string lowered(std::string_view text) {
    gchar* down = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    if (!down) {  // not valid UTF-8: ASCII letters only
        std::string ascii(text);
        for (char& c : ascii) c = g_ascii_tolower(c);
        return ascii;
    }
    std::string result(down);
    g_free(down);
    return result;
}

} // namespace

int selectedCount(const ProjectMapSnapshot& map) {
    int count = 0;
    for (const auto& route : map.routes) count += route.selected && !route.missing;
    return count;
}

std::string status(const ProjectMapSnapshot& map) {
    int present = 0;
    for (const auto& route : map.routes) present += !route.missing;
    return std::to_string(selectedCount(map)) + " of 10 pages selected\n" + map.name + " · " + std::to_string(present) +
           " pages · " + std::to_string(map.components.size()) + " component candidates · " +
           std::to_string(map.tokens.size()) + " CSS variables";
}

std::string scanSummary(const ProjectMapSnapshot& before, const ProjectMapSnapshot& scan) {
    std::set<std::string> known;
    for (const auto& route : before.routes) {
        if (!route.missing) known.insert(route.path);
    }
    int fresh = 0;
    // A page that was marked missing before and is found again counts as new, since its path was
    // kept out of `known`.
    for (const auto& route : scan.routes) fresh += !known.count(route.path);
    return "Scan complete · " + std::to_string(fresh) + " new pages · " + std::to_string(scan.components.size()) +
           " components · " + std::to_string(scan.tokens.size()) + " CSS variables";
}

bool matchesSearch(const ProjectRoute& route, std::string_view search) {
    const std::string needle = lowered(search);
    if (needle.empty()) return true;
    return lowered(route.path + route.source).find(needle) != std::string::npos;
}

std::string suggestedPath(std::string_view routePath) {
    std::string result;
    std::size_t start = 0;
    while (start <= routePath.size()) {
        auto slash = routePath.find('/', start);
        if (slash == std::string_view::npos) slash = routePath.size();
        const std::string_view piece = routePath.substr(start, slash - start);
        // For the last piece `slash` is the size, so `start` becomes size + 1 and the loop ends.
        start = slash + 1;
        if (piece.empty()) continue;
        std::string part(piece);
        if (piece.front() == '[') {
            const std::string lower = lowered(piece);
            // The order decides: a name holding both "id" and "slug" gives "42".
            // `/shop/[category]/[itemId]` becomes `/shop/sample/42`.
            if (lower.find("id") != std::string::npos) part = "42";
            else if (lower.find("slug") != std::string::npos)
                part = lower.find("...") != std::string::npos ? "example/page" : "example";
            else part = "sample";
        }
        result += "/" + part;
    }
    // For "/" every piece is empty and nothing was appended, so the root is given back here.
    return result.empty() ? "/" : result;
}

std::string routeTitle(const ProjectRoute& route) { return route.missing ? route.path + " · missing" : route.path; }

} // namespace vantora::ProjectTabText
