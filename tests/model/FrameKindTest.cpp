/*
 * Tests how a frame's kind is derived from its stored record. The first test parses single records
 * into a FrameModel and compares frameKind with a table. The second loads a whole fixture project
 * through DocumentPayload into a WorkspaceStore, looks up each frame's expected kind by its id,
 * and compares the written project with the file's text, once after loading and once after moving
 * the frames away and back.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "model/DocumentPayload.hpp"
#include "model/FrameKind.hpp"
#include "model/FrameModel.hpp"
#include "model/WorkspaceStore.hpp"
#include "support/TestSupport.hpp"

using namespace vantora;

namespace {

struct KindCase {
    std::string_view record; // the frame's JSON, as stored
    FrameKind kind;
};

// Reports a bad record without stopping: gtest's ASSERT macros return without a value, so they
// cannot be used in a function that returns one. A record that fails to read yields a default
// FrameModel, and the loop goes on to the remaining cases.
FrameModel frameFrom(std::string_view text) {
    auto value = JSONValue::parse(std::string(text));
    EXPECT_TRUE(value.ok()) << text;
    auto frame = value.ok() ? FrameModel::fromJSON(*value) : std::nullopt;
    EXPECT_TRUE(frame.has_value()) << text;
    return frame.value_or(FrameModel{});
}

} // namespace

TEST(FrameKind, IsDerivedFromTheFlagTheAddressAndTheExtrasOfTheStoredRecord) {
    // The marks are not tested alike. simulatorCapture counts only as an object, so {} is enough
    // but "Pixel 8" and null are not. snapshotSourceURL counts as any string, even an empty one,
    // but not as 7. pdfPage counts once its key is present, even with null. A record with both
    // pdfPage and simulatorCapture set to null therefore passes over the capture and reads as a
    // PDF page. The flag must be a JSON true: 1 and "true" leave the frame a page.
    const KindCase cases[] = {
        // Pages: the flag absent or false; the address decides between web and repository.
        {R"({"id":"f","url":"https://example.test/"})", FrameKind::webPage},
        {R"({"id":"f","url":"http://127.0.0.1:4400/preview.html?id=button&project=P"})", FrameKind::webPage},
        {R"({"id":"f","url":"vt-github://owner/repo/main/index.html"})", FrameKind::repositoryPage},
        {R"({"id":"f","url":"vt-github://"})", FrameKind::repositoryPage},
        {R"({"id":"f","url":"VT-GITHUB://owner/repo"})", FrameKind::webPage},
        {R"({"id":"f","url":" vt-github://owner/repo"})", FrameKind::webPage},
        {R"({"id":"f","url":"vt-github:owner/repo"})", FrameKind::webPage},
        {R"({"id":"f","url":"","isImage":false})", FrameKind::webPage},
        // Pictures: the flag true; the extras decide which.
        {R"({"id":"f","url":"image://Hero","isImage":true,"imgUrl":"data:image/png;base64,AAAA"})", FrameKind::image},
        {R"({"id":"f","url":"image://R","isImage":true,"pdfPage":{"fileName":"R.pdf","pageNumber":1,"pageCount":2}})",
         FrameKind::pdfPage},
        {R"({"id":"f","url":"image://P","isImage":true,"simulatorCapture":{"deviceID":"d"}})", FrameKind::deviceCapture},
        {R"({"id":"f","url":"image://snapshot-f","isImage":true,"snapshotSourceURL":"https://example.test/"})",
         FrameKind::snapshot},
        {R"({"id":"f","url":"image://snapshot-f","isImage":true,"snapshotSourceURL":""})", FrameKind::snapshot},
        // Several marks at once: a capture recipe first, then the frozen page, then the PDF page.
        {R"({"id":"f","url":"image://s","isImage":true,"snapshotSourceURL":"https://a.test/","simulatorCapture":{}})",
         FrameKind::deviceCapture},
        {R"({"id":"f","url":"image://p","isImage":true,"pdfPage":{},"simulatorCapture":{}})", FrameKind::deviceCapture},
        {R"({"id":"f","url":"image://p","isImage":true,"pdfPage":{},"snapshotSourceURL":"https://a.test/"})",
         FrameKind::snapshot},
        // Older and odd records.
        {R"({"id":"f","url":"image://Old","isImage":true})", FrameKind::image},
        {R"({"id":"f","url":"https://example.test/","isImage":true})", FrameKind::image},
        {R"({"id":"f","url":"vt-github://owner/repo","isImage":true})", FrameKind::image},
        {R"({"id":"f","url":"image://Lost flag"})", FrameKind::webPage},
        {R"({"id":"f","url":"image://x","isImage":1})", FrameKind::webPage},
        {R"({"id":"f","url":"image://x","isImage":"true"})", FrameKind::webPage},
        {R"({"id":"f","url":"https://a.test/","snapshotSourceURL":"https://a.test/","pdfPage":{},"simulatorCapture":{}})",
         FrameKind::webPage},
        {R"({"id":"f","url":"image://P","isImage":true,"simulatorCapture":"Pixel 8"})", FrameKind::image},
        {R"({"id":"f","url":"image://P","isImage":true,"simulatorCapture":null,"pdfPage":null})", FrameKind::pdfPage},
        {R"({"id":"f","url":"image://N","isImage":true,"snapshotSourceURL":7})", FrameKind::image},
    };
    for (const auto& c : cases) {
        const FrameModel frame = frameFrom(c.record);
        EXPECT_EQ(frameKind(frame), c.kind) << c.record;
        EXPECT_EQ(showsPicture(frameKind(frame)), frame.isImage) << "the flag alone decides page or picture: " << c.record;
    }
}

// A project with a frame of every kind and odd records beside them: each reads as its kind, and
// the project is written back byte for byte, straight after loading and after every frame has
// gone through the store's typed fields again.
TEST(FrameKind, EveryKindOfAProjectReadsAsItsKindAndWritesBackUnchanged) {
    // Line breaks at the end of the file are cut off because the text is later compared with
    // encode's result, which ends at the closing brace.
    std::string original = test::readFile(test::fixturesDir() / "model" / "payload-every-frame-kind.json");
    while (!original.empty() && original.back() == '\n') original.pop_back();
    auto payload = DocumentPayload::decode(original);
    ASSERT_TRUE(payload.ok()) << payload.error().description;

    WorkspaceStore store;
    store.apply(*payload);
    // Keyed by frame id. Several ids name odd records: "stale-snapshot" is a page although its id
    // suggests a picture, and "captured-pdf" reads as a capture because that mark wins.
    const std::map<std::string, FrameKind> expected{
        {"web", FrameKind::webPage},
        {"component", FrameKind::webPage},
        {"repo", FrameKind::repositoryPage},
        {"repo-upper", FrameKind::webPage},
        {"photo", FrameKind::image},
        {"pdf", FrameKind::pdfPage},
        {"device", FrameKind::deviceCapture},
        {"frozen", FrameKind::snapshot},
        {"legacy-picture", FrameKind::image},
        {"flag-only", FrameKind::image},
        {"image-address", FrameKind::webPage},
        {"stale-snapshot", FrameKind::webPage},
        {"bad-recipe", FrameKind::image},
        {"captured-snapshot", FrameKind::deviceCapture},
        {"captured-pdf", FrameKind::deviceCapture},
        {"number-snapshot", FrameKind::image},
    };
    // Together with the id check in the loop, the equal count shows that loading neither dropped
    // nor added a frame, given distinct ids.
    ASSERT_EQ(store.frames().size(), expected.size());
    for (const FrameModel& frame : store.frames()) {
        // Checked first because at() throws for an unknown id, which would hide the name of the
        // frame.
        ASSERT_TRUE(expected.contains(frame.id)) << frame.id;
        EXPECT_EQ(frameKind(frame), expected.at(frame.id)) << frame.id;
    }
    // Comparing text instead of parsed values also catches a changed number format or a lost odd
    // member.
    EXPECT_EQ(*store.serialize().encode(JSONWriteOptions::projectFile()), original);

    // Moving every frame and back rebuilds each record from its typed fields and extras.
    for (const FrameModel& frame : std::vector<FrameModel>(store.frames())) {
        // The loop runs over a copy of the list, since moveFrame changes the store's own frames.
        // The copy also keeps the starting position, so the second move sets the exact old
        // numbers; adding 10 and then subtracting it could leave a rounding difference in a
        // fraction and change the written text.
        store.moveFrame(frame.id, {frame.x + 10, frame.y + 10});
        store.moveFrame(frame.id, {frame.x, frame.y});
    }
    EXPECT_EQ(*store.serialize().encode(JSONWriteOptions::projectFile()), original);
    // Checks the kinds again on the rebuilt frames, since they depend on the flag, address and
    // extras all surviving the moves.
    for (const FrameModel& frame : store.frames()) EXPECT_EQ(frameKind(frame), expected.at(frame.id)) << frame.id;
}
