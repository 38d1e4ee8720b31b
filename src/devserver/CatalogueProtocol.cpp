/*
 * Prepares the start of a local helper process and decides which of its answers, page messages and
 * addresses are accepted. The port, origin, command and environment come from plain inputs, and
 * the nonce placed in the environment is the one readCatalogue() can compare with the helper's
 * answer. The project and component ids from that answer are the kind of values gate() and
 * componentToAdd() check messages against, and componentFrame() then places what was accepted.
 * Address checks rest on parseAddress(), which leaves the parts percent-encoded until a single
 * part is compared. No state is kept between calls, and a refusal is a return value: nothing,
 * false, `none` or a HandshakeFailure.
 */
#include "devserver/CatalogueProtocol.hpp"

#include "platform/AsciiText.hpp"
#include "platform/UnicodeText.hpp"

#include <glib.h>

#include <algorithm>

namespace vantora::CatalogueProtocol {

namespace {

// A parsed address with its parts still percent-encoded.
struct Address {
    std::string scheme, host, path, query;
    int port = -1;
    // The text parts can't tell an absent part from an empty one, as both are stored as "", so
    // these flags record whether the part was there.
    bool hasUser = false, hasQuery = false, hasFragment = false;
};

std::optional<Address> parseAddress(std::string_view text) {
    GError* error = nullptr;
    // The copy gives GLib the terminated string it needs, which a string_view does not promise.
    // The encoded flag keeps an escaped "&" or "=" in a query from looking like a separator later.
    GUri* uri = g_uri_parse(std::string(text).c_str(), G_URI_FLAGS_ENCODED, &error);
    if (!uri) {
        if (error) g_error_free(error);
        return std::nullopt;
    }
    // GLib returns null for an absent part, and a std::string must not be built from null.
    auto part = [](const char* value) { return value ? std::string(value) : std::string(); };
    Address address;
    address.scheme = part(g_uri_get_scheme(uri));
    address.host = part(g_uri_get_host(uri));
    // "http://@host" has an empty user part, which counts as a user too.
    address.hasUser = g_uri_get_userinfo(uri) != nullptr;
    address.path = part(g_uri_get_path(uri));
    address.hasQuery = g_uri_get_query(uri) != nullptr;
    address.query = part(g_uri_get_query(uri));
    address.hasFragment = g_uri_get_fragment(uri) != nullptr;
    address.port = g_uri_get_port(uri);
    // The getters return pointers owned by the address object, so it may be released only after
    // everything has been copied.
    g_uri_unref(uri);
    return address;
}

// Gives nothing when the text holds a broken escape or an escaped zero byte. A "+" stays a plus
// sign and does not become a space.
std::optional<std::string> unescaped(std::string_view text) {
    gchar* value = g_uri_unescape_segment(text.data(), text.data() + text.size(), nullptr);
    if (!value) return std::nullopt;
    std::string result(value);
    g_free(value);
    return result;
}

// Takes code points, not bytes: besides the ASCII digits and letters it accepts their full-width
// forms.
bool isHexDigit(gunichar c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
           (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF26) || (c >= 0xFF41 && c <= 0xFF46);
}

bool isComponentID(const std::string& text) {
    // Has to come first, because stepping through the text with g_utf8_next_char is only defined
    // for valid UTF-8.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return false;
    std::size_t count = 0;
    for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
        if (!isHexDigit(g_utf8_get_char(p))) return false;
        ++count;
    }
    // Counts characters and not bytes, so 16 full-width digits pass although they take 48 bytes.
    return count == 16;
}

} // namespace

// The same path gives the same port on every run, but two paths can share one. For "/a" the bytes
// are 47 and 97: h is 47, then 47 × 31 + 97 = 1554, so the port is 5954. The result lies between
// 4400 and 6199, and an empty path gives 4400.
int helperPort(std::string_view rootPath) {
    unsigned h = 0;
    for (const unsigned char byte : rootPath) h = (h * 31 + byte) % portSpan;
    return basePort + static_cast<int>(h);
}

std::string originForPort(int port) { return "http://127.0.0.1:" + std::to_string(port); }

std::optional<std::string> localOrigin(std::string_view typed) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!typed.empty() && space(typed.front())) typed.remove_prefix(1);
    while (!typed.empty() && space(typed.back())) typed.remove_suffix(1);
    // The scheme and host compare exactly as typed ("HTTP://" is not accepted).
    if (!typed.starts_with("http://127.0.0.1:")) return std::nullopt;
    const auto address = parseAddress(typed);
    // The prefix alone does not settle the host: the same characters could be a user part, with
    // another host after an "@". The parsed host decides.
    if (!address || address->scheme != "http" || address->host != "127.0.0.1") return std::nullopt;
    // An address without a port has -1 here and is refused by the lower bound.
    if (address->port < 1024 || address->port > 65535) return std::nullopt;
    if (address->hasUser || address->hasQuery || address->hasFragment) return std::nullopt;
    if (!address->path.empty() && address->path != "/") return std::nullopt;
    // Rebuilt from the port alone, so the forms with and without a final slash give the same text.
    return originForPort(address->port);
}

std::string shellWord(std::string_view text) {
    std::string word = "'";
    for (const char c : text) {
        // Nothing can be escaped inside single quotes, so the word is closed, an escaped quote
        // added and the word opened again: it's becomes 'it'\''s'. An empty text still gives '',
        // which the shell keeps as an argument.
        if (c == '\'') word += "'\\''";
        else word += c;
    }
    return word + "'";
}

std::string startCommand(const std::filesystem::path& node, const std::filesystem::path& script,
                         const std::string& rootPath) {
    return shellWord(node.string()) + " " + shellWord(script.string()) + " " + shellWord(rootPath);
}

std::map<std::string, std::string> helperEnvironment(std::map<std::string, std::string> app,
                                                     const std::filesystem::path& node, const std::string& nonce) {
    const auto inherited = app.find("PATH");
    const std::string rest = inherited == app.end() ? std::string() : inherited->second;
    // The folder of the chosen node comes first so that a lookup by name finds that one before
    // others; the inherited folders come last.
    app["PATH"] = node.parent_path().string() + ":/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:" + rest;
    app.erase("NODE_OPTIONS");
    app.erase("NODE_PATH");
    app[nonceVariable] = nonce;
    return app;
}

// Each of the four numbers is padded to eight digits, so the length is always 32. The buffer's
// ninth byte holds the terminator.
std::string newNonce() {
    std::string nonce;
    for (int i = 0; i < 4; ++i) {
        char word[9];
        g_snprintf(word, sizeof word, "%08x", g_random_int());
        nonce += word;
    }
    return nonce;
}

std::string standardizedPath(std::string_view path) {
    // Works on the text only: "/a/./b/../c/" becomes "/a/c", and symbolic links are not resolved.
    std::string text = std::filesystem::path(path).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::variant<Catalogue, HandshakeFailure> readCatalogue(unsigned status, std::string_view body, bool bodyTooLarge,
                                                        const std::string& expectedRoot,
                                                        const std::optional<std::string>& nonce) {
    const HandshakeFailure mismatch{mismatchText};
    if (status != 200 || bodyTooLarge) return mismatch;
    auto parsed = JSONValue::parse(body);
    if (!parsed) return HandshakeFailure{parsed.error().description};
    const JSONObject* object = parsed->asObject();
    if (!object) return mismatch;
    // A missing key and a value that is not a string both give null, so each check below covers
    // the two cases at once.
    auto text = [&](const char* key) -> const std::string* {
        const auto found = object->find(key);
        return found == object->end() ? nullptr : found->second.asString();
    };
    const std::string* protocol = text("protocol");
    if (!protocol || *protocol != protocolName) return mismatch;
    const std::string* root = text("root");
    // Both sides are normalized, so a trailing slash or a "." segment does not cause a mismatch.
    if (!root || standardizedPath(*root) != standardizedPath(expectedRoot)) return mismatch;
    const std::string* projectID = text("projectId");
    if (!projectID) return mismatch;
    const auto components = object->find("components");
    const JSONArray* list = components == object->end() ? nullptr : components->second.asArray();
    if (!list) return mismatch;
    if (nonce) {
        const std::string* echoed = text("nonce");
        if (!echoed || *echoed != *nonce) return mismatch;
    }
    Catalogue catalogue;
    catalogue.projectID = *projectID;
    catalogue.componentCount = list->size();
    for (const JSONValue& entry : *list) {
        const JSONObject* component = entry.asObject();
        if (!component) return mismatch;
        const auto id = component->find("id");
        // An entry without a string id is still counted but adds no id, and repeated ids merge in
        // the set, so `componentCount` can be larger than the set.
        if (id != component->end() && id->second.asString()) catalogue.componentIDs.insert(*id->second.asString());
    }
    return catalogue;
}

bool sameOrigin(std::string_view address, std::string_view origin) {
    const auto a = parseAddress(address);
    const auto b = parseAddress(origin);
    if (!a || !b) return false;
    // Letter case is ignored in the scheme and host. No default port is filled in, so an address
    // that spells out port 80 does not equal one without a port.
    return AsciiText::lowercased(a->scheme) == AsciiText::lowercased(b->scheme) &&
           AsciiText::lowercased(a->host) == AsciiText::lowercased(b->host) && a->port == b->port;
}

std::optional<std::set<std::string>> reportedIDs(const JSONValue& body) {
    const JSONValue* ids = body.find("ids");
    const JSONArray* list = ids ? ids->asArray() : nullptr;
    // The limit applies to the entries as sent, before duplicates merge in the set.
    if (!list || list->size() > maxReportedIDs) return std::nullopt;
    std::set<std::string> result;
    for (const JSONValue& entry : *list) {
        const std::string* id = entry.asString();
        // One bad entry rejects the whole list. An empty list is accepted and gives an empty set,
        // which callers must tell apart from nothing.
        if (!id || !isComponentID(*id)) return std::nullopt;
        result.insert(*id);
    }
    return result;
}

std::optional<std::string> queryValue(std::string_view address, std::string_view name) {
    const auto parsed = parseAddress(address);
    if (!parsed || !parsed->hasQuery) return std::nullopt;
    std::string_view query = parsed->query;
    while (true) {
        // The query is split while still encoded and each piece is decoded afterwards, so an
        // escaped "&" inside a value does not cut it short.
        const auto end = query.find('&');
        const std::string_view item = query.substr(0, end);
        const auto equals = item.find('=');
        // Without "=" the whole item is the name. A name that can't be decoded matches nothing,
        // and the search goes on.
        const auto itemName = unescaped(item.substr(0, equals));
        if (itemName && *itemName == name) {
            // The first item of that name decides, even when it has no value.
            if (equals == std::string_view::npos) return std::nullopt;
            // "id=" gives an empty string, not nothing. Later "=" signs belong to the value.
            return unescaped(item.substr(equals + 1));
        }
        if (end == std::string_view::npos) return std::nullopt;
        query.remove_prefix(end + 1);
    }
}

std::optional<ComponentToAdd> componentToAdd(const JSONValue& body, std::string_view connection,
                                             const std::string& projectID, const std::set<std::string>& componentIDs) {
    const JSONValue* urlValue = body.find("url");
    const std::string* url = urlValue ? urlValue->asString() : nullptr;
    if (!url || url->size() > maxComponentURLBytes) return std::nullopt;
    const auto address = parseAddress(*url);
    if (!address || !sameOrigin(*url, connection)) return std::nullopt;
    if (address->hasUser) return std::nullopt;
    // Compared after decoding, so an escaped spelling of the same path also matches.
    const auto path = unescaped(address->path);
    if (!path || *path != "/preview.html") return std::nullopt;
    const auto id = queryValue(*url, "id");
    // The id must be one of the given component ids; having the right form is not enough.
    if (!id || !componentIDs.contains(*id)) return std::nullopt;
    const auto project = queryValue(*url, "project");
    if (!project || *project != projectID) return std::nullopt;
    ComponentToAdd component;
    component.url = *url;
    const JSONValue* name = body.find("name");
    // Cut by whole graphemes, so an accented letter or emoji is not split. An empty string counts
    // as a name and stays empty; only a missing or non-string name becomes "Component".
    component.name = name && name->asString() ? std::string(graphemePrefix(*name->asString(), maxNameCharacters)) : "Component";
    const JSONValue* width = body.find("width");
    // A width of 100 becomes 320 and 2000 becomes 1280; without a number the default of 640 stays.
    if (width && width->asNumber()) component.width = std::clamp(*width->asNumber(), 320.0, 1280.0);
    return component;
}

FrameModel componentFrame(const ComponentToAdd& component, const std::vector<FrameModel>& frames, std::int64_t num,
                          std::string id) {
    FrameModel frame;
    frame.id = std::move(id);
    frame.url = component.url;
    frame.label = component.name;
    frame.x = 80;
    if (frames.empty()) {
        frame.y = 80;
    } else {
        // Starts from a real frame and not from 0, because all frames may lie at negative
        // positions. One frame at y -1000 with height 400 ends at -600, so the new one goes to
        // -440.
        double lowest = frames.front().y + frames.front().h;
        for (const FrameModel& other : frames) lowest = std::max(lowest, other.y + other.h);
        frame.y = lowest + 160;
    }
    frame.w = component.width;
    frame.h = 480;
    frame.num = num;
    return frame;
}

CatalogueAction gate(std::string_view frameAddress, const std::optional<std::string>& connection,
                     const std::optional<std::string>& projectID, const JSONValue& body) {
    // The sender is checked before the body is looked at. A missing connection or an empty address
    // ends here.
    if (!connection || frameAddress.empty() || !sameOrigin(frameAddress, *connection)) return CatalogueAction::none;
    if (!body.isObject()) return CatalogueAction::none;
    const JSONValue* project = body.find("projectId");
    // Without a known project id no message gets through, whatever id it names.
    if (!project || !project->asString() || !projectID || *project->asString() != *projectID)
        return CatalogueAction::none;
    const JSONValue* action = body.find("action");
    const std::string* name = action ? action->asString() : nullptr;
    if (!name) return CatalogueAction::none;
    if (*name == "catalogLoaded") return CatalogueAction::catalogLoaded;
    if (*name == "addComponent") return CatalogueAction::addComponent;
    // An unknown action is dropped silently, the same result as a failed check.
    return CatalogueAction::none;
}

std::optional<std::string> previewOfFrame(std::string_view frameAddress, std::string_view origin) {
    const auto address = parseAddress(frameAddress);
    if (!address || address->hasUser || !sameOrigin(frameAddress, origin)) return std::nullopt;
    const auto path = unescaped(address->path);
    if (!path || *path != "/preview.html") return std::nullopt;
    auto id = queryValue(frameAddress, "id");
    // Stricter than reportedIDs(): only lowercase ASCII digits count here, so bytes and characters
    // are the same and the size can be compared directly.
    if (!id || id->size() != 16 ||
        !std::all_of(id->begin(), id->end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return std::nullopt;
    return id;
}

bool allowsMainFrameNavigation(std::string_view address, const std::optional<std::string>& connection) {
    // Only the origin is compared, so the page may move freely between paths and queries of the
    // same server.
    return connection && !address.empty() && sameOrigin(address, *connection);
}

} // namespace vantora::CatalogueProtocol
