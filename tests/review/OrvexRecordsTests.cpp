/*
 * Checks how review records pass between JSON text and C++ values. A proposal or verification is
 * decoded, written out again with sorted keys and compared, and damaged input must give one of two
 * fixed sentences. Decoding looks at shape and not at meaning, so an odd status word passes.
 */
#include "review/OrvexRecords.hpp"

#include <gtest/gtest.h>

using namespace vantora;

namespace {

// A complete proposal with one key the decoder does not know. The other cases start from it and
// damage one thing.
const char* proposalText = R"({
  "summary": "Spacing differs.",
  "notes": "an extra key",
  "findings": [{"id": "f1", "selector": ".card", "mismatch": "gap 8px", "expected": "gap 24px"}],
  "path": "styles.css",
  "beforeHash": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
  "edits": [{"oldText": "gap: 8px;", "newText": "gap: 24px;"}]
})";

// Returns a marker on success, so a case that wrongly decodes fails the comparison instead of
// reading an error that is not there.
std::string failure(const Result<OrvexProposal, OrvexError>& result) {
    return result ? "(decoded)" : result.error().errorDescription();
}

} // namespace

TEST(OrvexRecords, AProposalDecodesDroppingUnknownKeysAndWritesSortedKeys) {
    auto proposal = OrvexDecoding::parse<OrvexProposal>(proposalText, OrvexProposal::fromJSON);
    ASSERT_TRUE(proposal) << failure(proposal);
    EXPECT_EQ(proposal->summary, "Spacing differs.");
    ASSERT_EQ(proposal->findings.size(), 1u);
    EXPECT_EQ(proposal->findings[0].selector, ".card");
    EXPECT_EQ(proposal->edits, (std::vector<OrvexEdit>{{"gap: 8px;", "gap: 24px;"}}));
    auto written = proposal->toJSON().write(JSONWriteOptions::prettySorted());
    ASSERT_TRUE(written);
    EXPECT_EQ(written->find("notes"), std::string::npos);
    // Looks for the quoted key with the space before the colon that the pretty form writes, so a
    // value with the same text is not taken for a key.
    const auto position = [&](const char* key) { return written->find(std::string("\"") + key + "\" :"); };
    EXPECT_LT(position("beforeHash"), position("edits"));
    EXPECT_LT(position("edits"), position("findings"));
    EXPECT_LT(position("findings"), position("path"));
    EXPECT_LT(position("path"), position("summary"));
    auto again = OrvexProposal::fromJSON(proposal->toJSON());
    ASSERT_TRUE(again);
    // Reading the written form back must lose nothing but the unknown key.
    EXPECT_EQ(*again, *proposal);
}

TEST(OrvexRecords, MissingKeysWrongTypesAndMalformedTextFailWithTheDecoderSentence) {
    const std::string missing = "The data couldn\u2019t be read because it is missing.";
    const std::string format = "The data couldn\u2019t be read because it isn\u2019t in the correct format.";
    auto parsed = *JSONValue::parse(proposalText);
    // Each case damages its own copy, so the faults do not add up.
    auto withoutHash = parsed;
    withoutHash.erase("beforeHash");
    EXPECT_EQ(failure(OrvexProposal::fromJSON(withoutHash)), missing);
    auto numberEdit = parsed;
    // The array is right but its element is a number, so the elements are checked too.
    numberEdit.set("edits", JSONValue::array({JSONValue(3)}));
    EXPECT_EQ(failure(OrvexProposal::fromJSON(numberEdit)), format);
    auto numberPath = parsed;
    numberPath.set("path", JSONValue(1));
    EXPECT_EQ(failure(OrvexProposal::fromJSON(numberPath)), format);
    // Text cut off in the middle gives the same sentence as a value of the wrong type.
    EXPECT_EQ(failure(OrvexDecoding::parse<OrvexProposal>("{\"summary\":", OrvexProposal::fromJSON)), format);
    // An array at the top is a wrong type, not an object whose keys are missing.
    EXPECT_EQ(failure(OrvexProposal::fromJSON(JSONValue::array())), format);
}

TEST(OrvexRecords, AVerificationDecodesAnyStatusWord) {
    auto verification = OrvexDecoding::parse<OrvexVerification>(
        R"({"summary":"Done","checks":[{"id":"f1","status":"maybe","evidence":"?"}]})", OrvexVerification::fromJSON);
    ASSERT_TRUE(verification);
    // The word is kept as it came, so code that uses a status has to cope with unknown ones.
    EXPECT_EQ(verification->checks[0].status, "maybe");
    EXPECT_EQ(*verification->toJSON().write(),
              R"({"checks":[{"evidence":"?","id":"f1","status":"maybe"}],"summary":"Done"})");
    // Leaving out the checks is an error and is not read as an empty list.
    EXPECT_FALSE(OrvexVerification::fromJSON(*JSONValue::parse(R"({"summary":"x"})")));
}
