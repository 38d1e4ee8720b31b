#pragma once
// The JSON text of a connector job request, written in one pass into one buffer sized up front.
// A fix-comments request can carry five pictures of up to 9 MB and 2 MB of sources: building it
// as a JSON tree first would copy every picture twice, so the body is written directly, off the
// main thread (the callers run it on a worker).

#include "model/JSONValue.hpp"
#include "platform/HTTPExchange.hpp"

#include <functional>
#include <string_view>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantora {

// One file of a source snapshot.
struct OrvexSourceRecord {
    std::string path;
    std::string content;  // valid UTF-8
    std::string hash;     // 64 lower-case hex digits
};

struct OrvexJobBody {
    std::string kind;                              // "analyze", "verify", "fix-comments"
    std::vector<std::string> images;               // PNG data addresses
    std::optional<std::string> dom;                // a capture's context text
    std::optional<std::vector<OrvexSourceRecord>> files;
    std::optional<JSONArray> findings;             // objects
    std::optional<JSONArray> comments;             // objects

    // Compact JSON of the object with the keys that are set. Texts are escaped as JSON requires
    // (quotation mark, backslash and control characters); they must be valid UTF-8. Findings
    // and comments are written as the project's JSON writer writes them (compact, sorted keys);
    // a number in them that is not finite fails the write.
    std::string write() const;
    // The same text handed to `consume` in pieces of about a megabyte; false from `consume`
    // (or a findings or comments value that cannot be written) stops the write and makes it
    // return false.
    bool write(const std::function<bool(std::string_view)>& consume) const;
    // The same text in an unnamed private file (0600, no name anyone could open, gone when the
    // last holder closes it): a large request is never held in memory whole. Nothing when the
    // file cannot be made or written.
    std::shared_ptr<const HTTPBodyFile> writeFile() const;
};

} // namespace vantora
