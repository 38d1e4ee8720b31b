#include "model/DocumentPackage.hpp"

#include "model/DataURL.hpp"
#include "model/SHA256.hpp"
#include "model/StrictBase64.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/Task.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <unordered_set>
#include <cctype>
#include <cmath>

namespace vantora {

namespace {

constexpr std::size_t inlineLimit = 1024;

std::string lowercase(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}


// The package path and bytes a data URL becomes, or nothing when it stays inline.
std::optional<ImageDigestCache::Entry> imageFor(const std::string& text) {
    if (!DataURL::hasImagePrefix(text) || text.size() <= inlineLimit) return std::nullopt;
    const auto parts = DataURL::imageParts(text);
    if (!parts) return std::nullopt;
    const std::string mime = lowercase(parts->mime);
    const auto& table = DocumentPackage::extensions();
    const auto ext = table.find(mime);
    if (ext == table.end()) return std::nullopt;
    auto bytes = StrictBase64::decode(parts->payload);
    if (!bytes) return std::nullopt;
    std::string path = "images/" + sha256Hex(*bytes) + "." + ext->second;
    return ImageDigestCache::Entry{std::move(path), std::make_shared<const std::string>(std::move(*bytes))};
}

bool isHex64(std::string_view s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// "images/<64 lower-case hex>.<known extension>", exactly as the writer makes them.
bool isWriterPath(std::string_view path) {
    constexpr std::string_view folder = "images/";
    if (path.substr(0, folder.size()) != folder) return false;
    const std::string_view name = path.substr(folder.size());
    const auto dot = name.find('.');
    if (dot == std::string_view::npos || !isHex64(name.substr(0, dot))) return false;
    const std::string_view ext = name.substr(dot + 1);
    for (const auto& [mime, known] : DocumentPackage::extensions()) {
        if (known == ext) return true;
    }
    return false;
}

// Whether two values share their storage (the cheap "nothing changed" test of the recursive
// steps, which return their input when nothing inside it changed).
bool sameStorage(const JSONValue& a, const JSONValue& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case JSONValue::Kind::string: return a.asString() == b.asString();
    case JSONValue::Kind::array: return a.asArray() == b.asArray();
    case JSONValue::Kind::object: return a.asObject() == b.asObject();
    default: return a == b || (a.isNumber() && std::isnan(*a.asNumber()) && std::isnan(*b.asNumber()));
    }
}

// Applies `onString` to every string inside `value`, walking objects and arrays; `onString`
// gives the replacement, or nothing to keep the string. Nothing comes back when nothing inside
// changed, so untouched subtrees keep their shared storage and are never copied, not even
// their handles (a save walks every record of the project).
template <class OnString>
std::optional<JSONValue> changedStrings(const JSONValue& value, const OnString& onString) {
    switch (value.kind()) {
    case JSONValue::Kind::object: {
        const JSONObject& object = *value.asObject();
        std::optional<JSONObject> copy;
        for (auto it = object.begin(); it != object.end(); ++it) {
            std::optional<JSONValue> next = changedStrings(it->second, onString);
            if (next && !sameStorage(*next, it->second)) {
                if (!copy) copy = object;
                (*copy)[it->first] = std::move(*next);
            }
        }
        if (!copy) return std::nullopt;
        return JSONValue(std::move(*copy));
    }
    case JSONValue::Kind::array: {
        const JSONArray& array = *value.asArray();
        std::optional<JSONArray> copy;
        for (std::size_t i = 0; i < array.size(); ++i) {
            std::optional<JSONValue> next = changedStrings(array[i], onString);
            if (next && !sameStorage(*next, array[i])) {
                if (!copy) copy = array;
                (*copy)[i] = std::move(*next);
            }
        }
        if (!copy) return std::nullopt;
        return JSONValue(std::move(*copy));
    }
    case JSONValue::Kind::string: return onString(value);
    default: return std::nullopt;
    }
}

template <class OnString>
JSONValue mapStrings(const JSONValue& value, const OnString& onString) {
    std::optional<JSONValue> changed = changedStrings(value, onString);
    return changed ? std::move(*changed) : value;
}

} // namespace

const ImageDigestCache::Entry* ImageDigestCache::find(const std::shared_ptr<const std::string>& dataURL) const {
    auto it = entries_.find(dataURL.get());
    if (it == entries_.end()) return nullptr;
    auto source = it->second.source.lock();
    if (source != dataURL) return nullptr;  // the address was reused by another string
    return &it->second.entry;
}

void ImageDigestCache::remember(const std::shared_ptr<const std::string>& dataURL, Entry entry) {
    entries_[dataURL.get()] = Slot{dataURL, std::move(entry)};
}

void ImageDigestCache::prune() {
    std::erase_if(entries_, [](const auto& item) { return item.second.source.expired(); });
}

const ImageDigestCache::RecordEntry* ImageDigestCache::findRecord(const JSONValue& record) const {
    const JSONObject* storage = record.asObject();
    if (!storage) return nullptr;
    auto it = records_.find(storage);
    if (it == records_.end()) return nullptr;
    if (it->second.pass != pass_) ++recordsUsed_;
    it->second.pass = pass_;
    return &it->second;
}

const ImageDigestCache::RecordEntry& ImageDigestCache::rememberRecord(
    const JSONValue& record, JSONValue external,
    std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> images) {
    auto [it, added] = records_.try_emplace(record.asObject());
    if (added || it->second.pass != pass_) ++recordsUsed_;
    auto& entry = it->second;
    entry = RecordEntry{record, std::move(external), std::move(images), pass_};
    return entry;
}

void ImageDigestCache::beginRecordPass() {
    ++pass_;
    recordsUsed_ = 0;
}

const std::string* ImageDigestCache::recordText(const JSONValue& external) const {
    const JSONObject* storage = external.asObject();
    if (!storage) return nullptr;
    auto it = texts_.find(storage);
    if (it == texts_.end()) return nullptr;
    if (it->second.pass != textPass_) ++textsUsed_;
    it->second.pass = textPass_;
    return &it->second.text;
}

void ImageDigestCache::rememberRecordText(const JSONValue& external, std::string text) {
    auto [it, added] = texts_.try_emplace(external.asObject());
    if (added || it->second.pass != textPass_) ++textsUsed_;
    it->second = TextEntry{external, std::move(text), textPass_};
}

void ImageDigestCache::endTextPass() {
    // Every entry used: nothing to drop, and no need to visit them all.
    if (textsUsed_ != texts_.size()) {
        std::erase_if(texts_, [this](const auto& item) { return item.second.pass != textPass_; });
    }
    ++textPass_;
    textsUsed_ = 0;
}

void ImageDigestCache::endRecordPass() {
    if (recordsUsed_ == records_.size()) return;  // every entry used: nothing to drop
    allKnownRecords_.clear();  // its records may be gone now, and their storage reused
    std::erase_if(records_, [this](const auto& item) { return item.second.pass != pass_; });
}

const std::map<std::string, std::string, std::less<>>& DocumentPackage::extensions() {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"image/png", "png"}, {"image/jpeg", "jpg"},    {"image/jpg", "jpg"},   {"image/webp", "webp"},
        {"image/gif", "gif"}, {"image/svg+xml", "svg"}, {"image/heic", "heic"},
    };
    return table;
}

std::string DocumentPackage::mimeType(std::string_view extension) {
    const std::string ext = lowercase(extension);
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "svg") return "image/svg+xml";
    return "image/" + ext;
}

JSONValue DocumentPackage::externalize(const JSONValue& value, PackageImageMap& images, ImageDigestCache* cache) {
    return mapStrings(value, [&](const JSONValue& string) -> std::optional<JSONValue> {
        const std::string& text = *string.asString();
        if (text.size() <= inlineLimit || !DataURL::hasImagePrefix(text)) return std::nullopt;
        const auto shared = string.sharedString();
        const ImageDigestCache::Entry* known = cache ? cache->find(shared) : nullptr;
        std::optional<ImageDigestCache::Entry> computed;
        if (!known) {
            computed = imageFor(text);
            if (!computed) return std::nullopt;
            if (cache) {
                cache->remember(shared, *computed);
                known = cache->find(shared);
            } else {
                known = &*computed;
            }
        }
        images.emplace(known->path, known->bytes);
        return JSONValue(std::string(referencePrefix) + known->path);
    });
}

namespace {

// The package path a string refers to, when it is a reference of the writer's exact form.
// Any other text that merely begins with the prefix stays as it is.
std::optional<std::string_view> referencedPath(const std::string& text) {
    if (text.compare(0, DocumentPackage::referencePrefix.size(), DocumentPackage::referencePrefix) != 0) return std::nullopt;
    const std::string_view path = std::string_view(text).substr(DocumentPackage::referencePrefix.size());
    if (!isWriterPath(path)) return std::nullopt;
    return path;
}

std::shared_ptr<const std::string> dataURLOf(std::string_view path, const std::string& bytes) {
    const std::string_view ext = path.substr(path.rfind('.') + 1);
    return std::make_shared<const std::string>(StrictBase64::encode(bytes, "data:" + DocumentPackage::mimeType(ext) + ";base64,"));
}

// Package path to the data URL it becomes.
using ResolvedImages = std::map<std::string, std::shared_ptr<const std::string>, std::less<>>;

JSONValue internalizeWith(const JSONValue& value, const PackageImageMap& images, const ResolvedImages& resolved,
                          ImageDigestCache* cache) {
    return mapStrings(value, [&](const JSONValue& string) -> std::optional<JSONValue> {
        const auto path = referencedPath(*string.asString());
        if (!path) return std::nullopt;
        const auto found = resolved.find(*path);
        if (found == resolved.end()) return std::nullopt;
        if (cache) cache->remember(found->second, {std::string(*path), images.find(std::string(*path))->second});
        return JSONValue(found->second);
    });
}

template <class OnString>
void forEachString(const JSONValue& value, const OnString& onString) {
    switch (value.kind()) {
    case JSONValue::Kind::object:
        for (const auto& [key, member] : *value.asObject()) forEachString(member, onString);
        return;
    case JSONValue::Kind::array:
        for (const JSONValue& element : *value.asArray()) forEachString(element, onString);
        return;
    case JSONValue::Kind::string: onString(*value.asString()); return;
    default: return;
    }
}

// Encodes the pictures on several threads when there is enough to share out: opening a package
// spends most of its time rebuilding them as data URLs.
void encodeAll(std::vector<std::pair<std::string, const std::string*>>& work,
               std::vector<std::shared_ptr<const std::string>>& out) {
    out.resize(work.size());
    std::size_t total = 0;
    for (const auto& item : work) total += item.second->size();
    constexpr std::size_t bytesPerThread = 8u << 20;
    const std::size_t threads = std::min<std::size_t>(
        {processorCount(), 8, work.size(), total / bytesPerThread + 1});
    parallelFor(work.size(), static_cast<unsigned>(threads),
                [&](std::size_t k) { out[k] = dataURLOf(work[k].first, *work[k].second); });
}

} // namespace

namespace {
template <class OnString>
void forEachStringValue(const JSONValue& value, const OnString& onString) {
    switch (value.kind()) {
    case JSONValue::Kind::object:
        for (const auto& [key, member] : *value.asObject()) forEachStringValue(member, onString);
        return;
    case JSONValue::Kind::array:
        for (const JSONValue& element : *value.asArray()) forEachStringValue(element, onString);
        return;
    case JSONValue::Kind::string: onString(value); return;
    default: return;
    }
}
} // namespace

DocumentPackage::UnknownImages DocumentPackage::unknownImages(const DocumentPayload& payload,
                                                              const ImageDigestCache& cache) {
    UnknownImages out;
    // The same records as the last time nothing was unknown (a save asks twice, once to plan
    // and once to make the folder node): nothing is, and no record is looked up.
    auto sameRecordsAsLastKnown = [&] {
        const auto& known = cache.allKnownRecords_;
        if (known.size() != payload.frames.size() + payload.annotations.size()) return false;
        std::size_t k = 0;
        for (const JSONArray* list : {&payload.frames, &payload.annotations}) {
            for (const JSONValue& record : *list) {
                const JSONObject* storage = record.asObject();
                if (!storage || storage != known[k++]) return false;
            }
        }
        return true;
    };
    if (!cache.allKnownRecords_.empty() && sameRecordsAsLastKnown()) return out;
    // A record at the same place with the same storage as then is known still (a move changes
    // one record): only the others are looked up.
    const std::vector<const void*> previous = std::move(cache.allKnownRecords_);
    cache.allKnownRecords_.clear();
    const bool sameShape = previous.size() == payload.frames.size() + payload.annotations.size();
    std::size_t position = 0;
    auto knownThen = [&](const JSONValue& record) {
        const JSONObject* storage = record.asObject();
        const std::size_t at = position++;
        return sameShape && storage && storage == previous[at];
    };
    std::unordered_set<const std::string*> seen;
    auto visit = [&](const JSONValue& string) {
        const std::string& text = *string.asString();
        if (text.size() <= inlineLimit || !DataURL::hasImagePrefix(text)) return;
        auto shared = string.sharedString();
        if (cache.find(shared) || !seen.insert(shared.get()).second) return;
        out.bytes += text.size();
        out.dataURLs.push_back(std::move(shared));
    };
    // A record externalised before holds no picture the cache does not know.
    for (const JSONArray* list : {&payload.frames, &payload.annotations}) {
        for (const JSONValue& record : *list) {
            if (!knownThen(record) && !cache.findRecord(record)) forEachStringValue(record, visit);
        }
    }
    if (out.dataURLs.empty()) {
        auto& known = cache.allKnownRecords_;
        known.reserve(payload.frames.size() + payload.annotations.size());
        for (const JSONArray* list : {&payload.frames, &payload.annotations}) {
            for (const JSONValue& record : *list) known.push_back(record.asObject());
        }
    }
    return out;
}

void DocumentPackage::digestImages(const UnknownImages& images, ImageDigestCache& cache, FileWriteAhead* ahead,
                                   const FileWrapper* updating) {
    const auto& work = images.dataURLs;
    if (work.empty()) return;
    // The pictures folder of the package being updated; only read here.
    const FileWrapper* known = updating && updating->isDirectory() ? updating->child("images").get() : nullptr;
    if (known && !known->isDirectory()) known = nullptr;
    constexpr std::string_view folderPrefix = "images/";
    auto writeAhead = [&](const ImageDigestCache::Entry& entry) {
        if (!ahead || entry.path.compare(0, folderPrefix.size(), folderPrefix) != 0) return;
        if (known && known->child(entry.path.substr(folderPrefix.size()))) return;
        ahead->write(entry.path, entry.bytes);
    };
    std::vector<std::optional<ImageDigestCache::Entry>> out(work.size());
    constexpr std::size_t bytesPerThread = 4u << 20;
    // One processor is left to the main thread, which stays responsive while a save runs.
    const unsigned processors = processorCount();
    const std::size_t threads = std::min<std::size_t>(
        {std::max(1u, processors > 1 ? processors - 1 : 1u), 8, work.size(), images.bytes / bytesPerThread + 1});
    parallelFor(work.size(), static_cast<unsigned>(threads), [&](std::size_t k) {
        out[k] = imageFor(*work[k]);
        if (out[k]) writeAhead(*out[k]);
    });
    // Strings that stay inline (not base64, an unknown type) are simply not remembered.
    for (std::size_t k = 0; k < work.size(); ++k) {
        if (out[k]) cache.remember(work[k], std::move(*out[k]));
    }
}

std::pair<DocumentPayload, PackageImageMap> DocumentPackage::externalized(const DocumentPayload& payload,
                                                                          ImageDigestCache* cache) {
    PackageImageMap images;
    DocumentPayload copy = payload;
    copy.version = DocumentPayload::currentVersion;
    if (!cache) {
        for (auto& frame : copy.frames) frame = externalize(frame, images);
        for (auto& annotation : copy.annotations) annotation = externalize(annotation, images);
        return {std::move(copy), std::move(images)};
    }
    // A record unchanged since the last save (the same storage) is taken as it was made then.
    cache->beginRecordPass();
    auto step = [&](const JSONValue& record) -> JSONValue {
        if (!record.isObject()) return externalize(record, images, cache);
        const ImageDigestCache::RecordEntry* entry = cache->findRecord(record);
        if (!entry) {
            PackageImageMap own;
            JSONValue external = externalize(record, own, cache);
            entry = &cache->rememberRecord(record, std::move(external), {own.begin(), own.end()});
        }
        for (const auto& image : entry->images) images.emplace(image);
        return entry->external;
    };
    auto list = [&](const JSONArray& records, JSONArray& out) {
        JSONArray made;
        made.reserve(records.size());
        for (const auto& record : records) made.push_back(step(record));
        out = std::move(made);
    };
    list(payload.frames, copy.frames);
    list(payload.annotations, copy.annotations);
    cache->endRecordPass();
    return {std::move(copy), std::move(images)};
}

DocumentPayload DocumentPackage::internalized(const DocumentPayload& payload, const PackageImageMap& images,
                                              ImageDigestCache* cache) {
    // Every picture referenced is encoded once (references to the same file share the data
    // URL), the pictures spread over worker threads, then the references are replaced.
    std::vector<std::pair<std::string, const std::string*>> work;
    std::set<std::string, std::less<>> seen;
    auto collect = [&](const std::string& text) {
        const auto path = referencedPath(text);
        if (!path || seen.count(*path)) return;
        const auto found = images.find(std::string(*path));
        if (found == images.end()) return;
        seen.emplace(*path);
        work.emplace_back(std::string(*path), found->second.get());
    };
    for (const auto& frame : payload.frames) forEachString(frame, collect);
    for (const auto& annotation : payload.annotations) forEachString(annotation, collect);
    std::vector<std::shared_ptr<const std::string>> encoded;
    encodeAll(work, encoded);
    ResolvedImages resolved;
    for (std::size_t k = 0; k < work.size(); ++k) resolved.emplace(std::move(work[k].first), std::move(encoded[k]));

    DocumentPayload copy = payload;
    for (auto& frame : copy.frames) frame = internalizeWith(frame, images, resolved, cache);
    for (auto& annotation : copy.annotations) annotation = internalizeWith(annotation, images, resolved, cache);
    return copy;
}

Result<std::string, JSONError> DocumentPackage::encode(const DocumentPayload& payload) {
    return payload.encode(JSONWriteOptions::projectFile());
}

namespace {

// Passes pieces of text from the thread that makes them to a worker that writes them out, so
// that making the text and writing it overlap. At most `capacity` pieces wait at a time.
class PieceQueue {
public:
    explicit PieceQueue(const std::function<bool(std::string_view)>& append)
        : append_(append), worker_([this] { drain(); }) {}
    ~PieceQueue() { finish(); }

    // False once a write has failed (the maker stops).
    bool push(std::string_view piece) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return pieces_.size() < capacity || failed_; });
        if (failed_) return false;
        pieces_.emplace_back(piece);
        changed_.notify_all();
        return true;
    }

    // Waits for every piece to be written; true when all were.
    bool finish() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
            changed_.notify_all();
        }
        worker_.join();
        return !failed_;
    }

private:
    void drain() {
        while (true) {
            std::string piece;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return !pieces_.empty() || done_; });
                if (pieces_.empty()) return;
                piece = std::move(pieces_.front());
                pieces_.pop_front();
                changed_.notify_all();
            }
            if (!append_(piece)) {
                std::lock_guard lock(mutex_);
                failed_ = true;
                pieces_.clear();
                changed_.notify_all();
                return;
            }
        }
    }

    static constexpr std::size_t capacity = 4;
    const std::function<bool(std::string_view)>& append_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> pieces_;
    bool done_ = false;
    bool failed_ = false;
    DedicatedThread worker_;
};

} // namespace

std::optional<JSONError> DocumentPackage::writeSingleFile(const DocumentPayload& payload,
                                                         const std::filesystem::path& path) {
    const JSONValue tree = payload.jsonValue();
    std::string error;
    const bool written = writeFileAtomically(
        path, 0644,
        [&](const std::function<bool(std::string_view)>& append, std::string* produceError) {
            // The text is made here while a worker writes the pieces already made.
            PieceQueue queue(append);
            auto failure = tree.writeStreaming([&](std::string_view piece) { return queue.push(piece); },
                                               JSONWriteOptions::projectFile());
            const bool allWritten = queue.finish();
            if (failure && allWritten) *produceError = failure->description;
            return !failure && allWritten;
        },
        &error);
    if (!written) return JSONError{error};
    return std::nullopt;
}

std::variant<DocumentPackage::ReadResult, DocumentPackage::ReadError> DocumentPackage::read(
    const std::shared_ptr<FileWrapper>& item, ImageDigestCache* cache) {
    if (!item) return ReadError{};
    if (item->isRegularFile()) {
        if (!item->contents()) return ReadError{};
        auto payload = DocumentPayload::decode(*item->contents());
        if (!payload.ok()) return ReadError{false, payload.error().description};
        return ReadResult{std::move(payload.value()), nullptr};
    }
    auto document = item->child("document.json");
    if (!document || !document->isRegularFile() || !document->contents()) return ReadError{};
    auto payload = DocumentPayload::decode(*document->contents());
    if (!payload.ok()) return ReadError{false, payload.error().description};
    PackageImageMap images;
    if (auto folder = item->child("images"); folder && folder->isDirectory()) {
        for (const auto& [name, child] : folder->children()) {
            if (child->isRegularFile() && child->contents()) images.emplace("images/" + name, child->contents());
        }
    }
    return ReadResult{internalized(payload.value(), images, cache), item};
}

namespace {

// document.json made from the texts of the records kept from earlier saves: the payload is
// written with empty frame and comment lists, and the lists' texts are put in their places.
// The result is byte for byte the text the whole payload writes (records are objects written
// alone and indented by four spaces after each line break; the writer puts no raw line break
// inside a string). Nothing when the lists are not where they are expected or a record cannot
// be written.
std::optional<Result<std::string, JSONError>> encodeReusingRecordTexts(DocumentPayload& payload, ImageDigestCache& cache) {
    const auto options = JSONWriteOptions::projectFile();
    // The outline is the payload with its lists taken out for the moment (not copied).
    JSONArray frames = std::exchange(payload.frames, {});
    JSONArray annotations = std::exchange(payload.annotations, {});
    auto top = payload.encode(options);
    payload.frames = std::move(frames);
    payload.annotations = std::move(annotations);
    if (!top.ok()) return top;
    const std::string& text = top.value();
    constexpr std::string_view framesKey = "\n  \"frames\" : []";
    constexpr std::string_view annotationsKey = "\n  \"annotations\" : []";
    const auto framesAt = text.find(framesKey);
    const auto annotationsAt = text.find(annotationsKey);
    if (framesAt == std::string::npos || annotationsAt == std::string::npos) return std::nullopt;

    std::optional<JSONError> failure;
    auto listText = [&](const JSONArray& records, std::string& out) {
        if (records.empty()) {
            out += "[]";
            return;
        }
        out += "[";
        bool first = true;
        for (const JSONValue& record : records) {
            out += first ? "\n    " : ",\n    ";
            first = false;
            if (const std::string* known = cache.recordText(record)) {
                out += *known;
                continue;
            }
            auto written = record.write(options);
            if (!written.ok()) {
                failure = written.error();
                return;
            }
            std::string indented;
            indented.reserve(written.value().size() + written.value().size() / 8);
            for (char c : written.value()) {
                indented.push_back(c);
                if (c == '\n') indented.append("    ");
            }
            out += indented;
            if (record.isObject()) cache.rememberRecordText(record, std::move(indented));
        }
        out += "\n  ]";
    };
    // Keys are sorted, so "annotations" comes before "frames".
    const auto firstAt = std::min(framesAt, annotationsAt), secondAt = std::max(framesAt, annotationsAt);
    const JSONArray& firstList = firstAt == framesAt ? payload.frames : payload.annotations;
    const JSONArray& secondList = firstAt == framesAt ? payload.annotations : payload.frames;
    const std::size_t firstKey = (firstAt == framesAt ? framesKey : annotationsKey).size() - 2;
    const std::size_t secondKey = (secondAt == framesAt ? framesKey : annotationsKey).size() - 2;
    std::string out;
    out.reserve(text.size() + 256 * (payload.frames.size() + payload.annotations.size()));
    out.append(text, 0, firstAt + firstKey);
    listText(firstList, out);
    out.append(text, firstAt + firstKey + 2, secondAt + secondKey - (firstAt + firstKey + 2));
    listText(secondList, out);
    out.append(text, secondAt + secondKey + 2, std::string::npos);
    cache.endTextPass();
    if (failure) return std::nullopt;  // the whole payload is written again, for its own error
    return Result<std::string, JSONError>(std::move(out));
}

} // namespace

Result<std::shared_ptr<FileWrapper>, JSONError> DocumentPackage::wrapper(const DocumentPayload& payload,
                                                                  std::shared_ptr<FileWrapper> updating,
                                                                  ImageDigestCache* cache, FileWriteAhead* ahead) {
    // Pictures not seen before are decoded and hashed together, on several threads.
    if (cache) digestImages(unknownImages(payload, *cache), *cache, ahead, updating.get());
    auto [externalPayload, images] = externalized(payload, cache);
    // Encode before touching the folder node, so a failed encoding changes nothing.
    std::optional<Result<std::string, JSONError>> reused;
    if (cache) reused = encodeReusingRecordTexts(externalPayload, *cache);
    auto json = reused ? std::move(*reused) : encode(externalPayload);
    if (!json.ok()) return json.error();
    auto folder = updating && updating->isDirectory() ? updating : FileWrapper::directory();
    folder->removeChild("document.json");
    folder->addChild("document.json", FileWrapper::regularFile(std::move(json.value())));

    auto imagesFolder = folder->child("images");
    if (!imagesFolder || !imagesFolder->isDirectory()) {
        folder->removeChild("images");
        imagesFolder = FileWrapper::directory();
        folder->addChild("images", imagesFolder);
    }
    // The folder's children and the pictures, both in the order of their names (every path is
    // "images/<name>"), walked side by side: children not among the pictures are stale,
    // pictures not among the children are added. The name is the digest of the content, so an
    // existing child is already right.
    constexpr std::string_view folderPrefix = "images/";
    std::vector<std::string> stale;
    std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> added;
    const auto& children = imagesFolder->children();
    auto child = children.begin();
    for (const auto& [path, bytes] : images) {
        const std::string_view name = std::string_view(path).substr(folderPrefix.size());
        while (child != children.end() && std::string_view(child->first) < name) stale.push_back((child++)->first);
        if (child != children.end() && std::string_view(child->first) == name) {
            ++child;
        } else {
            added.emplace_back(std::string(name), bytes);
        }
    }
    for (; child != children.end(); ++child) stale.push_back(child->first);
    for (const auto& name : stale) imagesFolder->removeChild(name);
    for (auto& [name, bytes] : added) {
        std::shared_ptr<FileWrapper> node = ahead ? ahead->written(std::string(folderPrefix) + name) : nullptr;
        if (!node || node->contents()->size() != bytes->size()) node = FileWrapper::regularFile(std::move(bytes));
        imagesFolder->addChild(name, std::move(node));
    }
    if (cache) cache->prune();
    return folder;
}

} // namespace vantora
