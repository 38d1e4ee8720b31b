/*
 * Tests how a project payload is read from JSON text and written back. Most cases take
 * minimalPayload, change one top-level member through withMember and pass the text to
 * DocumentPayload::decode, so a refusal points at that one member. The writing cases build or
 * decode a payload and compare what encode returns, where keys come out in byte order whatever
 * order they were read in. The tests share only the constant text, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <limits>

#include "model/DocumentPayload.hpp"
#include "model/StrictBase64.hpp"
#include "model/ViewportModel.hpp"

using namespace vantora;

namespace {

// Holds the required keys and none of the optional ones (projectMap, fixSource, sections). The
// canvas is null here, yet its key has to be present: a payload without it is refused.
constexpr const char* minimalPayload =
    R"({"version":2,"name":"Demo","frames":[],"annotations":[],"links":[],"canvas":null,"nextNum":1,"annNext":1})";

// The minimal payload with one member replaced, added (value given) or removed (value null).
std::string withMember(const std::string& key, const char* value) {
    JSONValue object = JSONValue::parse(minimalPayload).value();
    // A null pointer removes the key, while the text "null" keeps the key with a JSON null as its
    // value. The two differ for canvas, which may be null but not missing.
    if (value) {
        // The value is parsed as JSON text, so a string needs its own quotes: "7" gives the number
        // 7, R"("1")" gives the string 1.
        object.set(key, JSONValue::parse(value).value());
    } else {
        object.erase(key);
    }
    return object.write().value();
}

} // namespace

TEST(DocumentPayload, EmptyPayloadHasTheNewProjectDefaults) {
    const DocumentPayload payload = DocumentPayload::empty();
    EXPECT_EQ(payload, DocumentPayload{});
    EXPECT_EQ(payload.version, 2);
    EXPECT_EQ(payload.name, "Untitled");
    EXPECT_TRUE(payload.frames.empty());
    EXPECT_TRUE(payload.canvas.isNull());
    EXPECT_EQ(payload.nextNum, 1);
    EXPECT_EQ(payload.annNext, 1);
    EXPECT_FALSE(payload.projectMap);
    EXPECT_FALSE(payload.fixSource);
    EXPECT_FALSE(payload.sections);
    // Absent optional members write no key at all, but an absent canvas is still written as null,
    // because reading requires that key.
    EXPECT_EQ(*payload.encode(JSONWriteOptions::compact()),
              R"({"annNext":1,"annotations":[],"canvas":null,"frames":[],"links":[],"name":"Untitled","nextNum":1,"version":2})");
}

TEST(DocumentPayload, TheEightRequiredKeysAloneReadAsAPayloadWithTheIdentityViewport) {
    const auto payload = DocumentPayload::decode(minimalPayload);
    ASSERT_TRUE(payload.ok()) << payload.error().description;
    EXPECT_EQ(payload->name, "Demo");
    EXPECT_FALSE(payload->projectMap);
    EXPECT_FALSE(payload->fixSource);
    EXPECT_FALSE(payload->sections);
    // The payload carries canvas as plain JSON; ViewportModel::fromJSON is what turns the null
    // into the identity viewport.
    EXPECT_EQ(ViewportModel::fromJSON(payload->canvas), ViewportModel::identity());
}

TEST(DocumentPayload, MissingOrMistypedRequiredKeysRefuseTheWholePayload) {
    struct Case {
        const char* key;
        const char* value;  // null: the key is removed
    } cases[] = {
        {"canvas", nullptr},     {"nextNum", R"("1")"}, {"nextNum", "1.5"},      {"annNext", nullptr},
        {"annNext", "1e300"},    {"version", nullptr},  {"version", R"("2")"},   {"name", nullptr},
        {"name", "7"},           {"frames", nullptr},   {"frames", "{}"},        {"annotations", "null"},
        {"links", R"("none")"},  {"sections", "{}"},    {"sections", "3"},       {"fixSource", "[]"},
        {"fixSource", R"({"bookmark":"AAAA"})"},        {"fixSource", R"({"path":"/p","bookmark":"not base64!"})"},
        {"fixSource", R"({"path":"/p","bookmark":"AA AA"})"},                    {"fixSource", R"({"path":"/p","bookmark":5})"},
        {"projectMap", R"({"id":"x"})"},                {"projectMap", "true"},
    };
    // Every case starts again from the minimal payload, so each decode meets a single fault.
    // Numbers must be whole and in range: 1.5 fails the first rule, 1e300 the second. An optional
    // key may be left out, but one of the wrong shape refuses the whole payload, down to a space
    // inside the bookmark's base64.
    for (const Case& c : cases) {
        const auto payload = DocumentPayload::decode(withMember(c.key, c.value));
        EXPECT_FALSE(payload.ok()) << c.key << " = " << (c.value ? c.value : "(missing)");
        if (!payload.ok()) {
            EXPECT_FALSE(payload.error().description.empty());
        }
    }
    // Valid JSON that is not an object, then text that breaks off before its value: both come back
    // as a failed result.
    EXPECT_FALSE(DocumentPayload::decode("[]").ok());
    EXPECT_FALSE(DocumentPayload::decode("{\"version\":").ok());
}

TEST(DocumentPayload, AcceptedVariationsOfTheOptionalAndWholeNumberKeys) {
    struct Case {
        const char* key;
        const char* value;
    } cases[] = {
        {"canvas", R"({"scale":2})"}, {"canvas", R"("anything")"}, {"canvas", "[1]"},
        {"sections", "null"},         {"fixSource", "null"},       {"projectMap", "null"},
        {"nextNum", "7.0"},           {"nextNum", "-3"},           {"fixSource", R"({"path":"/p","bookmark":null})"},
        {"unknownTopLevel", R"({"kept":false})"},
    };
    // What counts is the number, not its spelling: 7.0 is whole and passes where 1.5 does not, and
    // -3 shows that nextNum may be negative. The canvas may have any JSON shape, and a null
    // bookmark reads like a missing one.
    for (const Case& c : cases) {
        EXPECT_TRUE(DocumentPayload::decode(withMember(c.key, c.value)).ok()) << c.key << " = " << c.value;
    }
}

TEST(DocumentPayload, NullAndMissingSectionsAreNoneButAnEmptyArrayIsAnEmptyList) {
    EXPECT_FALSE(DocumentPayload::decode(withMember("sections", "null"))->sections);
    EXPECT_FALSE(DocumentPayload::decode(minimalPayload)->sections);
    const auto empty = DocumentPayload::decode(withMember("sections", "[]"));
    // Tests the optional itself, not the list in it; it must hold a value before the next line may
    // look inside.
    ASSERT_TRUE(empty->sections);
    EXPECT_TRUE(empty->sections->empty());
    // Written as read: an empty list stays an empty array; none writes no key.
    EXPECT_NE(empty->encode(JSONWriteOptions::compact())->find("\"sections\":[]"), std::string::npos);
    EXPECT_EQ(DocumentPayload::decode(minimalPayload)->encode(JSONWriteOptions::compact())->find("sections"),
              std::string::npos);
}

TEST(DocumentPayload, FixSourceBookmarkRoundTripsThroughBase64) {
    const auto without = DocumentPayload::decode(withMember("fixSource", R"({"path":"/src/app"})"));
    ASSERT_TRUE(without.ok());
    EXPECT_EQ(without->fixSource, (FixSourceReference{"/src/app", std::nullopt}));
    EXPECT_NE(without->encode(JSONWriteOptions::compact())->find(R"("fixSource":{"path":"/src/app"})"), std::string::npos);
    // The default form escapes each slash and puts spaces around the colon; the compact form above
    // does neither.
    EXPECT_NE(without->encode()->find(R"("path" : "\/src\/app")"), std::string::npos);

    DocumentPayload payload;
    // The length is given because the bytes start with a zero, where a plain C string would end: 4
    // escaped bytes plus the 9 of " bookmark" make 13. The space also ends the \xff escape, which
    // would otherwise take in the b as another hex digit.
    payload.fixSource = FixSourceReference{"/src/app", std::string("\x00\x01\xfe\xff bookmark", 13)};
    const auto text = payload.encode(JSONWriteOptions::compact());
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text->find(R"("bookmark":")" + StrictBase64::encode(*payload.fixSource->bookmark) + "\""), std::string::npos);
    EXPECT_EQ(DocumentPayload::decode(*text).value(), payload);
}

TEST(DocumentPayload, UnknownTopLevelKeysAreDroppedOnTheNextWrite) {
    // Only top-level keys are lost this way; unknown members inside a frame record survive, as the
    // records test below shows.
    const auto payload = DocumentPayload::decode(withMember("futureKey", "[1,2]"));
    ASSERT_TRUE(payload.ok());
    EXPECT_EQ(payload->encode()->find("futureKey"), std::string::npos);
}

TEST(DocumentPayload, VersionIsReadUnchangedAndJudgedOnlyAfterTheWholePayloadReads) {
    const auto old = DocumentPayload::decode(withMember("version", "1"));
    ASSERT_TRUE(old.ok());
    EXPECT_EQ(old->version, 1);
    EXPECT_FALSE(old->isNewerThanSupported());
    // The decoded payload is const and keeps its 1; withCurrentVersion returns the payload to be
    // written with 2.
    EXPECT_EQ(old->withCurrentVersion().version, 2);

    const auto newer = DocumentPayload::decode(withMember("version", "3"));
    ASSERT_TRUE(newer.ok());
    EXPECT_TRUE(newer->isNewerThanSupported());

    // A version-3 file that also lacks a required key is unreadable, not newer.
    JSONValue broken = JSONValue::parse(withMember("version", "3")).value();
    // Erased by hand because withMember changes one member of the minimal payload and this case
    // needs two changes.
    broken.erase("links");
    EXPECT_FALSE(DocumentPayload::fromJSON(broken).ok());
}

TEST(DocumentPayload, RecordsAreKeptAsLoadedEvenWhenTheStoreCannotReadThem) {
    const std::string text =
        withMember("frames", R"([{"id":"f1","url":"u","x":1},{"not":"a frame"},42,null])");
    const auto payload = DocumentPayload::decode(text);
    ASSERT_TRUE(payload.ok());
    EXPECT_EQ(payload->frames.size(), 4u);
    // Frames stay raw JSON in the payload, so even 42 and null keep their place in the list and
    // are written back.
    EXPECT_EQ(*JSONValue(payload->frames).write(), R"([{"id":"f1","url":"u","x":1},{"not":"a frame"},42,null])");
}

TEST(DocumentPayload, ANonFiniteNumberAnywhereFailsTheWrite) {
    DocumentPayload payload;
    // JSON has no notation for infinity or NaN, so encode has to fail as a whole, however deep the
    // number sits.
    payload.frames.push_back(JSONValue::object({{"id", "f"}, {"x", std::numeric_limits<double>::infinity()}}));
    EXPECT_FALSE(payload.encode().ok());
    // Emptied so that the second failure can come only from the canvas.
    payload.frames.clear();
    payload.canvas = JSONValue::object({{"scale", std::numeric_limits<double>::quiet_NaN()}});
    EXPECT_FALSE(payload.encode(JSONWriteOptions::compact()).ok());
}

TEST(DocumentPayload, ProjectFormPutsTheNameOnItsOwnIndentedLine) {
    DocumentPayload payload;
    payload.name = "My / Project";
    const std::string text = payload.encode().value();
    // Two spaces of indent, a space on both sides of the colon, empty lists kept on one line and
    // no line break after the last brace.
    EXPECT_EQ(text, "{\n"
                    "  \"annNext\" : 1,\n"
                    "  \"annotations\" : [],\n"
                    "  \"canvas\" : null,\n"
                    "  \"frames\" : [],\n"
                    "  \"links\" : [],\n"
                    "  \"name\" : \"My \\/ Project\",\n"
                    "  \"nextNum\" : 1,\n"
                    "  \"version\" : 2\n"
                    "}");
}

TEST(DocumentPayload, CopiesShareImageDataInsteadOfCopyingIt) {
    DocumentPayload payload;
    // 8 << 20 is 8,388,608 characters, the size of a large embedded picture.
    payload.frames.push_back(JSONValue::object({{"id", "f"}, {"url", "u"}, {"imgUrl", std::string(8 << 20, 'Q')}}));
    const DocumentPayload copy = payload;
    EXPECT_EQ(copy.frames[0].find("imgUrl")->asString(), payload.frames[0].find("imgUrl")->asString());
    EXPECT_EQ(copy, payload);
}
