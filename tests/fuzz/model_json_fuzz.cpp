// libFuzzer target for the JSON reader and the record readers built on it. Not part of the
// CMake build; see docs/design/model.md for how to build and run it.
//
// Properties checked on every input:
//   - reading never crashes, hangs or leaks, whatever the bytes;
//   - the quick reader reads it alike with every string scan width the processor has;
//   - it accepts exactly what nlohmann's own DOM parser accepts (except nesting beyond the cap)
//     and yields the same tree, so lifting long strings out before parsing changes nothing;
//   - anything read writes back (compact and project form) and reads again to an equal value;
//   - the payload and record readers accept or refuse without crashing, and what they accept
//     writes back to JSON that reads again to the same record.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/AnnotationModel.hpp"
#include "model/DocumentPayload.hpp"
#include "model/FrameModel.hpp"
#include "model/JSONQuickReader.hpp"
#include "model/JSONValue.hpp"
#include "model/LinkModel.hpp"
#include "model/SectionModel.hpp"
#include "model/ViewportModel.hpp"

#include <nlohmann/json.hpp>

using namespace vantora;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void roundTrip(const JSONValue& value, const JSONWriteOptions& options) {
    auto text = value.write(options);
    check(text.ok());  // parsed values hold only finite numbers
    auto again = JSONValue::parse(*text);
    check(again.ok());
    check(again.value() == value);
}

template <class Record>
void recordRoundTrip(const JSONValue& value) {
    if (auto record = Record::fromJSON(value)) {
        auto reread = Record::fromJSON(record->jsonValue());
        check(reread.has_value());
        check(*reread == *record);
        (void)record->hash();
    }
}

void exerciseRecords(const JSONValue& value) {
    recordRoundTrip<FrameModel>(value);
    recordRoundTrip<LinkModel>(value);
    recordRoundTrip<AnnotationModel>(value);
    recordRoundTrip<SectionModel>(value);
    const ViewportModel viewport = ViewportModel::fromJSON(value);
    check(ViewportModel::fromJSON(viewport.jsonValue()) == viewport);
    if (auto annotation = AnnotationModel::fromJSON(value)) {
        (void)annotation->areaSummary();
        (void)annotation->areaSizePct();
    }
    if (auto link = LinkModel::fromJSON(value)) (void)link->bends();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = JSONValue::parse(text);
    const auto quick = readJSONQuickly(text, 512);
    for (const QuickScanWidth width : quickScanWidths()) {
        const auto read = readJSONQuickly(text, 512, width);
        check(read.has_value() == quick.has_value());
        check(!read || *read == *quick);
    }
    nlohmann::json reference;
    bool referenceOK = true;
    try {
        reference = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
        referenceOK = false;
    }
    if (!value.ok()) {
        check(!value.error().description.empty());
        const bool tooDeep = value.error().description.find("levels deep") != std::string::npos;
        check(!referenceOK || tooDeep);
        return 0;
    }
    check(referenceOK);
    check(JSONValue::from(reference) == value.value());
    (void)value->hash();
    roundTrip(value.value(), JSONWriteOptions::compact());
    roundTrip(value.value(), JSONWriteOptions::projectFile());

    exerciseRecords(value.value());
    if (const JSONArray* array = value->asArray()) {
        for (const JSONValue& element : *array) exerciseRecords(element);
    }
    auto payload = DocumentPayload::fromJSON(value.value());
    if (payload.ok()) {
        auto written = payload->encode();
        check(written.ok());
        auto reread = DocumentPayload::decode(*written);
        check(reread.ok());
        check(reread.value() == payload.value());
    }
    return 0;
}
