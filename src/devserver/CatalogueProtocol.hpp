#pragma once
// The component catalogue's protocol as the app speaks it: the helper's port, command line and
// environment, the "catalog.json" handshake, accepted typed addresses, and the checks on what
// the catalogue page posts back ("catalogLoaded", "addComponent") and where it may navigate.
// Plain functions over text, no GTK, so every rule is tested without a web view.

#include "model/FrameModel.hpp"
#include "model/JSONValue.hpp"

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantora::CatalogueProtocol {

inline constexpr const char* scriptName = "component-catalog/server.mjs";
inline constexpr const char* protocolName = "vantora-catalog-v1";
inline constexpr const char* messageName = "componentCatalog";
// The per-launch secret the app gives its own helper; the helper repeats it in "catalog.json",
// so another local process listening on the port is never taken for the app's helper.
inline constexpr const char* nonceVariable = "VANTORA_CATALOG_NONCE";
inline constexpr int basePort = 4400;
inline constexpr int portSpan = 1800;
inline constexpr std::size_t typedBodyLimit = 3'999'999;
inline constexpr std::size_t maxReportedIDs = 10000;
inline constexpr std::size_t maxComponentURLBytes = 63999;
inline constexpr std::size_t maxNameCharacters = 120;

inline constexpr const char* mismatchText =
    "This server is not a Vantora Studio catalogue for the selected project. Start the helper with the correct project folder.";

// 4400 + (h × 31 + byte) mod 1800 over the UTF-8 bytes of the root path as stored.
int helperPort(std::string_view rootPath);
std::string originForPort(int port);  // "http://127.0.0.1:<port>"

// A typed catalogue address as its origin: only http://127.0.0.1:<1024…65535> with an empty or
// "/" path and no user, password, query or fragment (white space around it is ignored).
std::optional<std::string> localOrigin(std::string_view typed);

// A single-quoted shell word ('…', every ' inside written '\'').
std::string shellWord(std::string_view text);
// The command that starts the helper by hand: node, script and root, each a shell word.
std::string startCommand(const std::filesystem::path& node, const std::filesystem::path& script,
                         const std::string& rootPath);

// The helper's environment: the app's, PATH led by node's folder and the usual system folders,
// NODE_OPTIONS and NODE_PATH (and the app's own diagnostic variables) removed, the nonce added.
std::map<std::string, std::string> helperEnvironment(std::map<std::string, std::string> app,
                                                     const std::filesystem::path& node, const std::string& nonce);
// A fresh random nonce (32 hexadecimal digits).
std::string newNonce();

// A file path with "." and ".." segments and a trailing slash removed (absolute paths only
// compare equal to absolute paths).
std::string standardizedPath(std::string_view path);

// What a valid "catalog.json" says.
struct Catalogue {
    std::string projectID;
    std::set<std::string> componentIDs;
    std::size_t componentCount = 0;  // every entry, with or without an id
};
struct HandshakeFailure {
    std::string description;
};
// Checks an answer to "catalog.json": status 200, a body within `bodyLimit` (when given), a
// JSON object with the protocol, a root naming `expectedRoot`, a string "projectId" and an array
// of objects "components"; with a nonce, a "nonce" equal to it. A body that is not JSON fails
// with the parser's description, anything else with the mismatch text.
std::variant<Catalogue, HandshakeFailure> readCatalogue(unsigned status, std::string_view body, bool bodyTooLarge,
                                                        const std::string& expectedRoot,
                                                        const std::optional<std::string>& nonce = std::nullopt);

// Scheme, host and port of two addresses are equal (absent counts as equal to absent); false
// when either does not parse.
bool sameOrigin(std::string_view address, std::string_view origin);

// "catalogLoaded": the ids when "ids" is an array of at most 10000 strings of exactly 16
// hexadecimal digits each (ASCII or full-width); else nothing.
std::optional<std::set<std::string>> reportedIDs(const JSONValue& body);

// "addComponent": what to add, when the message passes every rule.
struct ComponentToAdd {
    std::string url;
    std::string name;
    double width = 640;
};
std::optional<ComponentToAdd> componentToAdd(const JSONValue& body, std::string_view connection,
                                             const std::string& projectID, const std::set<std::string>& componentIDs);
// The frame record for an added component: at x 80, below the lowest frame (80 on an empty
// canvas), 480 high.
FrameModel componentFrame(const ComponentToAdd& component, const std::vector<FrameModel>& frames, std::int64_t num,
                          std::string id);

// The first value of a query item (percent-decoded), when the address has one with a value.
std::optional<std::string> queryValue(std::string_view address, std::string_view name);

// The message gate after the frame check: the sending frame's address is on the connection's
// origin, the body is an object whose "projectId" equals the connection's. The action then.
// (What each preview says of itself for the watchdog comes on a channel of its own, see
// CatalogueWebView.)
enum class CatalogueAction { none, catalogLoaded, addComponent };
CatalogueAction gate(std::string_view frameAddress, const std::optional<std::string>& connection,
                     const std::optional<std::string>& projectID, const JSONValue& body);

// The component whose preview page a frame shows: the id of an address on the origin with the
// path "/preview.html" and an "id" of 16 hexadecimal digits. What a preview says of itself is
// put on the preview its frame shows, never on an id it names.
std::optional<std::string> previewOfFrame(std::string_view frameAddress, std::string_view origin);

// The main frame may only show the connection's origin; nothing without a connection.
bool allowsMainFrameNavigation(std::string_view address, const std::optional<std::string>& connection);

} // namespace vantora::CatalogueProtocol
