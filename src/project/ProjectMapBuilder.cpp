/*
 * Joins site addresses with page paths, carries a user's choices from one scan to the next, and
 * writes the chosen pages to the store as frames and links. build checks the selection and makes
 * every address first, then places or updates frames, then links them, and stores the map last.
 * Frame ids kept in the routes and link ids made from them let a later build find what an earlier
 * one drew.
 */
#include "project/ProjectMapBuilder.hpp"

#include "model/JSONValue.hpp"
#include "model/WorkspaceStore.hpp"

#include <glib.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <set>

namespace vantora::ProjectMapBuilder {

namespace {

// GLib strings must be released with g_free, not delete.
struct GFreeDeleter {
    void operator()(char* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFreeDeleter>;

[[noreturn]] void refuse() { throw ProjectMapError(2, badAddressText); }

// What an address parser takes as part of an address at all: no white space, controls or the
// characters that must always be escaped.
bool hasOnlyAddressCharacters(const std::string& text) {
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7F) return false;
        if (std::string_view("\"<>^`{|}").find(static_cast<char>(c)) != std::string_view::npos) return false;
    }
    return true;
}

// A null part is absent, which differs from an empty one: an address ending in a bare "?" has an
// empty query. Port -1 means none, for splitting and joining alike.
struct Parts {
    GString_ scheme, userinfo, host, path, query, fragment;
    int port = -1;
};

bool split(const std::string& text, Parts& parts) {
    // Starting at null means the resets below never take an unset pointer; Parts then owns
    // whatever the split allocated.
    char *scheme = nullptr, *userinfo = nullptr, *host = nullptr, *path = nullptr, *query = nullptr,
         *fragment = nullptr;
    const gboolean ok = g_uri_split(text.c_str(), G_URI_FLAGS_ENCODED, &scheme, &userinfo, &host, &parts.port, &path,
                                    &query, &fragment, nullptr);
    parts.scheme.reset(scheme);
    parts.userinfo.reset(userinfo);
    parts.host.reset(host);
    parts.path.reset(path);
    parts.query.reset(query);
    parts.fragment.reset(fragment);
    return ok;
}

std::optional<std::string> decoded(const char* encoded) {
    // GLib returns null for a malformed escape or an escaped NUL, which becomes an empty optional
    // here.
    GString_ text(g_uri_unescape_string(encoded ? encoded : "", nullptr));
    if (!text) return std::nullopt;
    return std::string(text.get());
}

std::string trimmedSlashes(const std::string& text) {
    // "/docs/api/" gives "docs/api"; a text of slashes alone gives an empty one.
    const auto first = text.find_first_not_of('/');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of('/') - first + 1);
}

// The decoded path of a link target; the entry itself when it does not parse.
std::string targetPath(const std::string& entry) {
    Parts parts;
    if (!hasOnlyAddressCharacters(entry) || !split(entry, parts)) return entry;
    // Query and fragment are left out, so "/about?tab=1#team" leads to "/about".
    auto path = decoded(parts.path.get());
    return path ? *path : entry;
}

} // namespace

std::string missingExampleText(const std::string& routePath) { return "Enter the page URL to open for " + routePath + "."; }

std::string linkPrefix(const ProjectMapSnapshot& snapshot) { return "map-edge-" + snapshot.id + "-"; }

std::string pageURL(const std::string& base, const std::string& path) {
    Parts site;
    if (!hasOnlyAddressCharacters(base) || !split(base, site)) refuse();
    const std::string scheme = site.scheme ? GString_(g_ascii_strdown(site.scheme.get(), -1)).get() : "";
    if (scheme != "http" && scheme != "https") refuse();
    // The query and fragment of the result come from the page path alone, so a site address with
    // its own is refused, even an empty one.
    if (!site.host || !*site.host || site.userinfo || site.query || site.fragment) refuse();

    // A path starting with "//" would be split as a host name rather than a path.
    if (path.empty() || path[0] != '/' || path.rfind("//", 0) == 0) refuse();
    if (path.find('\\') != std::string::npos || path.find('[') != std::string::npos) refuse();
    Parts page;
    if (!hasOnlyAddressCharacters(path) || !split(path, page)) refuse();
    if (page.scheme || page.host) refuse();
    const auto pagePath = decoded(page.path.get());
    if (!pagePath) refuse();
    // Compares whole segments of the decoded path: "/a/%2e%2e/b" is refused like "/a/../b", while
    // "/a..b" passes.
    for (std::size_t start = 0;;) {
        const auto slash = pagePath->find('/', start);
        if (pagePath->substr(start, slash == std::string::npos ? std::string::npos : slash - start) == "..") refuse();
        if (slash == std::string::npos) break;
        start = slash + 1;
    }

    const auto sitePath = decoded(site.path.get());
    if (!sitePath) refuse();
    const std::string rest = trimmedSlashes(*sitePath);
    // Site path "/docs/" and page "/about" give "/docs/about"; the page path brings its own
    // leading slash.
    const std::string joined = rest.empty() ? *pagePath : "/" + rest + *pagePath;
    // The path was decoded above, so an existing "%20" is escaped once, not turned into "%2520".
    // FALSE has non-ASCII characters escaped too.
    GString_ encodedPath(g_uri_escape_string(joined.c_str(), "!$&'()*+,;=:@/", FALSE));
    GString_ result(g_uri_join(G_URI_FLAGS_ENCODED, scheme.c_str(), nullptr, site.host.get(), site.port,
                               encodedPath.get(), page.query.get(), page.fragment.get()));
    if (!result) throw ProjectMapError(-1000, "The address is not valid.");  // the platform's bad-address error
    return result.get();
}

ProjectMapSnapshot merged(const ProjectMapSnapshot& snapshot, const std::optional<ProjectMapSnapshot>& previous) {
    ProjectMapSnapshot result = snapshot;
    if (previous && previous->rootPath == snapshot.rootPath) {
        result.id = previous->id;
        result.bookmark = previous->bookmark;
        result.baseURL = previous->baseURL;
        result.webSource = previous->webSource;
        result.catalogURL = previous->catalogURL;
        for (ProjectRoute& route : result.routes) {
            const auto old = std::find_if(previous->routes.begin(), previous->routes.end(),
                                          [&](const ProjectRoute& r) { return r.path == route.path; });
            if (old == previous->routes.end()) continue;
            // These three come from the earlier map; source, links and the other fields stay as
            // freshly scanned.
            route.examplePath = old->examplePath;
            route.selected = old->selected;
            route.frameID = old->frameID;
        }
        std::set<std::string> paths;
        for (const ProjectRoute& route : result.routes) paths.insert(route.path);
        for (const ProjectRoute& old : previous->routes) {
            // The insert fails for a path that was scanned again or already added, so no route is
            // doubled. A vanished page keeps its frameID, which a later merge gives back if the
            // page returns.
            if (!paths.insert(old.path).second) continue;
            ProjectRoute vanished = old;
            vanished.missing = true;
            vanished.selected = false;
            result.routes.push_back(std::move(vanished));
        }
        return result;
    }
    int selected = 0;
    for (ProjectRoute& route : result.routes) {
        // Dynamic pages do not use up the limit: of twelve static pages the first ten are
        // selected, however many dynamic ones stand between them.
        if (route.dynamic) continue;
        route.selected = selected < maxPages;
        if (route.selected) ++selected;
    }
    return result;
}

ProjectMapSnapshot build(const ProjectMapSnapshot& snapshot, WorkspaceStore& store) {
    ProjectMapSnapshot map = snapshot;
    const ProjectWebSource effective = snapshot.effectiveWebSource();
    ProjectWebSource source;
    source.id = effective.id;
    source.name = snapshot.name.empty() ? effective.name : snapshot.name;
    source.address = snapshot.baseURL;
    map.webSource = source;

    std::vector<std::size_t> chosen;
    for (std::size_t i = 0; i < map.routes.size(); ++i) {
        if (map.routes[i].selected && !map.routes[i].missing) chosen.push_back(i);
    }
    if (chosen.empty() || chosen.size() > static_cast<std::size_t>(maxPages)) {
        throw ProjectMapError(3, selectionCountText);
    }
    // urls[k] belongs to chosen[k]. All are made before the first write, so a page without a
    // usable address leaves the store as it was.
    std::vector<std::string> urls;
    for (std::size_t index : chosen) {
        const auto concrete = map.routes[index].concretePath();
        if (!concrete) throw ProjectMapError(4, missingExampleText(map.routes[index].path));
        urls.push_back(pageURL(map.baseURL, *concrete));
    }

    // Nothing below fails: every address is known.
    double rowTop = emptyCanvasTop;
    if (!store.frames().empty()) {
        double bottom = -std::numeric_limits<double>::infinity();
        for (const FrameModel& frame : store.frames()) bottom = std::max(bottom, frame.y + frame.h);
        rowTop = bottom + gapBelowFrames;
    }
    int created = 0;
    for (std::size_t k = 0; k < chosen.size(); ++k) {
        ProjectRoute& route = map.routes[chosen[k]];
        // The new id is kept in the map, so the next build updates this frame instead of adding
        // another.
        if (!route.frameID) route.frameID = "map-" + newUppercaseUUID();
        const std::string& id = *route.frameID;
        if (store.frame(id)) {
            store.setFrameSource(id, urls[k]);
            store.setFrameWebSource(id, source.id);
            continue;
        }
        FrameModel frame;
        frame.id = id;
        frame.url = urls[k];
        frame.label = route.path;
        // The fifth new page (created 4) goes to column 1, row 1: x is 1440 + 80 = 1520, y is
        // rowTop + 1020. Updated frames take no slot.
        frame.x = (created % columns) * horizontalPitch + leftEdge;
        frame.y = rowTop + (created / columns) * verticalPitch;
        frame.w = pageWidth;
        frame.h = pageHeight;
        frame.num = store.nextFrameNum();
        frame.extras["webSourceID"] = JSONValue(source.id);
        store.createFrame(frame, static_cast<std::size_t>(created));  // the new pages on top, in the map's order
        ++created;
    }

    const std::string prefix = linkPrefix(map);
    std::set<std::string> retained;
    for (const ProjectRoute& route : map.routes) {
        if (route.missing || !route.frameID || !store.frame(*route.frameID)) continue;
        for (const std::string& entry : route.links) {
            const std::string target = targetPath(entry);
            const auto found = std::find_if(map.routes.begin(), map.routes.end(), [&](const ProjectRoute& r) {
                if (r.missing) return false;
                const auto concrete = r.concretePath();
                return concrete && *concrete == target;
            });
            if (found == map.routes.end() || !found->frameID || !store.frame(*found->frameID) ||
                *found->frameID == *route.frameID) {
                continue;
            }
            LinkModel link;
            // The id depends on the map and the two frames alone, so repeated links between two
            // pages, and later builds, give the same id.
            link.id = prefix + *route.frameID + "-" + *found->frameID;
            link.fromId = *route.frameID;
            link.fromSide = LinkSide::right;
            link.toId = *found->frameID;
            link.toSide = LinkSide::left;
            retained.insert(link.id);
            store.createLink(link);
        }
    }
    // A copy, since the loop deletes from the store. Links without this map's prefix stay.
    const std::vector<LinkModel> links = store.links();
    for (const LinkModel& link : links) {
        if (link.id.rfind(prefix, 0) == 0 && !retained.count(link.id)) store.deleteLink(link.id);
    }

    store.setProjectMap(map);
    return map;
}

} // namespace vantora::ProjectMapBuilder
