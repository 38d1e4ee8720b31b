#pragma once
// The agent's answers to a Compare run: a proposal (findings plus exact edits to one CSS file)
// for an analyze job and a verification (one check per finding) for a verify job. Plain values;
// every key is required, every string must be a JSON string, other keys are ignored when
// decoding and never written again. Whether a decoded record is acceptable (counts, ids, edit
// matching) is decided by its users: the CSS patch service and the connector client.

#include "model/JSONValue.hpp"
#include "review/OrvexError.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace vantora {

// One exact text replacement; also the edit of a comment fix.
struct OrvexEdit {
    std::string oldText;
    std::string newText;

    static Result<OrvexEdit, OrvexError> fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    friend bool operator==(const OrvexEdit&, const OrvexEdit&) = default;
};

struct OrvexFinding {
    std::string id;
    std::string selector;
    std::string mismatch;
    std::string expected;

    static Result<OrvexFinding, OrvexError> fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    friend bool operator==(const OrvexFinding&, const OrvexFinding&) = default;
};

struct OrvexProposal {
    std::string summary;
    std::vector<OrvexFinding> findings;
    std::string path;
    std::string beforeHash;
    std::vector<OrvexEdit> edits;

    static Result<OrvexProposal, OrvexError> fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    friend bool operator==(const OrvexProposal&, const OrvexProposal&) = default;
};

struct OrvexCheck {
    std::string id;
    std::string status;  // "verified", "unresolved" or "inconclusive" for an acceptable check
    std::string evidence;

    static Result<OrvexCheck, OrvexError> fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    friend bool operator==(const OrvexCheck&, const OrvexCheck&) = default;
};

struct OrvexVerification {
    std::string summary;
    std::vector<OrvexCheck> checks;

    static Result<OrvexVerification, OrvexError> fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    friend bool operator==(const OrvexVerification&, const OrvexVerification&) = default;
};

// Reading helpers shared by the records of the review features. The errors are the decoder's
// sentences: "The data couldn’t be read because it is missing." for an absent key and "The
// data couldn’t be read because it isn’t in the correct format." for a value of another type.
namespace OrvexDecoding {

OrvexError missing();
OrvexError wrongFormat();
// The member `key` of `object` as a string.
Result<std::string, OrvexError> string(const JSONValue& object, std::string_view key);
// The member `key` of `object` as an array of records, each decoded by `decode`.
template <class T, class Decode>
Result<std::vector<T>, OrvexError> array(const JSONValue& object, std::string_view key, Decode decode) {
    if (!object.isObject()) return wrongFormat();
    const JSONValue* member = object.find(key);
    if (!member) return missing();
    const JSONArray* elements = member->asArray();
    if (!elements) return wrongFormat();
    std::vector<T> out;
    out.reserve(elements->size());
    for (const auto& element : *elements) {
        auto decoded = decode(element);
        if (!decoded) return decoded.error();
        out.push_back(std::move(*decoded));
    }
    return out;
}
// Parses JSON text and decodes it with `decode`; malformed text gives the format sentence.
template <class Record, class Decode>
Result<Record, OrvexError> parse(std::string_view text, Decode decode) {
    auto parsed = JSONValue::parse(text);
    if (!parsed) return wrongFormat();
    return decode(*parsed);
}

} // namespace OrvexDecoding

} // namespace vantora
