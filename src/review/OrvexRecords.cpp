/*
 * Converts the agent's records between JSON values and plain structs, in both directions. Decoding
 * goes through the helpers in OrvexDecoding, which test the shape of the data and answer with one
 * of two fixed errors; a record decoder returns at the first error and builds its struct only
 * after all its members have been read, so a caller gets a whole record or none. Encoding writes
 * the same keys that decoding reads, so the two halves have to change together.
 */
#include "review/OrvexRecords.hpp"

namespace vantora {

namespace OrvexDecoding {

OrvexError missing() { return OrvexError::message("The data couldn\u2019t be read because it is missing."); }
OrvexError wrongFormat() {
    return OrvexError::message("The data couldn\u2019t be read because it isn\u2019t in the correct format.");
}

// Tells an absent key from a wrong type: reading "id" from {} gives the missing sentence, from
// {"id": 7} the format sentence. An empty string passes. The text is returned as a copy, so it may
// outlive the JSON value.
Result<std::string, OrvexError> string(const JSONValue& object, std::string_view key) {
    if (!object.isObject()) return wrongFormat();
    const JSONValue* member = object.find(key);
    if (!member) return missing();
    const std::string* text = member->asString();
    if (!text) return wrongFormat();
    return *text;
}

} // namespace OrvexDecoding

namespace {

// An empty vector becomes an empty array rather than an omitted key, because the decoder would
// reject an absent key as missing.
template <class T>
JSONValue arrayJSON(const std::vector<T>& records) {
    JSONArray out;
    out.reserve(records.size());
    for (const auto& record : records) out.push_back(record.toJSON());
    return JSONValue(std::move(out));
}

} // namespace

// Each decoder reads the keys in the record's field order, so the first problem found is the
// same whatever the key order of the text.
#define ORVEX_READ_STRING(target, object, key)                  \
    auto target = OrvexDecoding::string(object, key);           \
    if (!target) return target.error();

// Each use of the macro declares a local Result and may return from the decoder, so it has to
// stand as a statement of its own.
Result<OrvexEdit, OrvexError> OrvexEdit::fromJSON(const JSONValue& value) {
    ORVEX_READ_STRING(oldText, value, "oldText")
    ORVEX_READ_STRING(newText, value, "newText")
    return OrvexEdit{std::move(*oldText), std::move(*newText)};
}

JSONValue OrvexEdit::toJSON() const { return JSONValue::object({{"oldText", oldText}, {"newText", newText}}); }

Result<OrvexFinding, OrvexError> OrvexFinding::fromJSON(const JSONValue& value) {
    ORVEX_READ_STRING(id, value, "id")
    ORVEX_READ_STRING(selector, value, "selector")
    ORVEX_READ_STRING(mismatch, value, "mismatch")
    ORVEX_READ_STRING(expected, value, "expected")
    return OrvexFinding{std::move(*id), std::move(*selector), std::move(*mismatch), std::move(*expected)};
}

JSONValue OrvexFinding::toJSON() const {
    return JSONValue::object({{"id", id}, {"selector", selector}, {"mismatch", mismatch}, {"expected", expected}});
}

// One bad finding or edit fails the whole proposal. With a malformed finding and no "path", the
// error reported is the finding's, since findings are decoded first.
Result<OrvexProposal, OrvexError> OrvexProposal::fromJSON(const JSONValue& value) {
    ORVEX_READ_STRING(summary, value, "summary")
    auto findings = OrvexDecoding::array<OrvexFinding>(value, "findings", OrvexFinding::fromJSON);
    if (!findings) return findings.error();
    ORVEX_READ_STRING(path, value, "path")
    ORVEX_READ_STRING(beforeHash, value, "beforeHash")
    auto edits = OrvexDecoding::array<OrvexEdit>(value, "edits", OrvexEdit::fromJSON);
    if (!edits) return edits.error();
    // The values are matched to fields by position. Several neighbours are strings, so a swapped
    // pair would still compile.
    return OrvexProposal{std::move(*summary), std::move(*findings), std::move(*path), std::move(*beforeHash),
                         std::move(*edits)};
}

JSONValue OrvexProposal::toJSON() const {
    return JSONValue::object({{"summary", summary},
                              {"findings", arrayJSON(findings)},
                              {"path", path},
                              {"beforeHash", beforeHash},
                              {"edits", arrayJSON(edits)}});
}

// Any string is accepted as the status here.
Result<OrvexCheck, OrvexError> OrvexCheck::fromJSON(const JSONValue& value) {
    ORVEX_READ_STRING(id, value, "id")
    ORVEX_READ_STRING(status, value, "status")
    ORVEX_READ_STRING(evidence, value, "evidence")
    return OrvexCheck{std::move(*id), std::move(*status), std::move(*evidence)};
}

JSONValue OrvexCheck::toJSON() const {
    return JSONValue::object({{"id", id}, {"status", status}, {"evidence", evidence}});
}

Result<OrvexVerification, OrvexError> OrvexVerification::fromJSON(const JSONValue& value) {
    ORVEX_READ_STRING(summary, value, "summary")
    auto checks = OrvexDecoding::array<OrvexCheck>(value, "checks", OrvexCheck::fromJSON);
    if (!checks) return checks.error();
    return OrvexVerification{std::move(*summary), std::move(*checks)};
}

JSONValue OrvexVerification::toJSON() const {
    return JSONValue::object({{"summary", summary}, {"checks", arrayJSON(checks)}});
}

#undef ORVEX_READ_STRING

} // namespace vantora
