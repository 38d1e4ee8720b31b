#pragma once
// The project package on disk: "document.json" with the payload, and an "images" folder with
// one file per distinct large image of the frames and comments, named by its SHA-256 digest.
// Inside document.json such an image is the string "vt-image:images/<digest>.<ext>".

#include "model/DocumentPayload.hpp"
#include "platform/FileWrapper.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace vantora {

// Package path ("images/<digest>.<ext>") to image bytes.
using PackageImageMap = std::map<std::string, std::shared_ptr<const std::string>>;

// Remembers, for each data URL string the program holds, the package path and bytes it
// became, so a save after a small change neither decodes nor hashes unchanged images again.
// Keyed by the identity of the shared string; entries of strings that are gone are dropped.
class ImageDigestCache {
public:
    struct Entry {
        std::string path;
        std::shared_ptr<const std::string> bytes;
    };
    const Entry* find(const std::shared_ptr<const std::string>& dataURL) const;
    void remember(const std::shared_ptr<const std::string>& dataURL, Entry entry);
    void prune();
    std::size_t size() const { return entries_.size(); }

    // A frame or comment record as it was externalised last, with the package files it refers
    // to. Keyed by the identity of the record's storage (the store hands out the same value
    // while the record is unchanged); the entry holds the record, so the key is never reused.
    struct RecordEntry {
        JSONValue source;
        JSONValue external;
        std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> images;
        mutable std::uint64_t pass = 0;  // the last pass that used it
    };
    const RecordEntry* findRecord(const JSONValue& record) const;
    const RecordEntry& rememberRecord(const JSONValue& record, JSONValue external,
                                      std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> images);
    // Starts a pass over a payload; records not used since the previous start are dropped then.
    void beginRecordPass();
    void endRecordPass();

    // The text of an externalised record inside document.json (indented as an element of a
    // top-level list), kept while the record is in use; keyed like the records.
    const std::string* recordText(const JSONValue& external) const;
    void rememberRecordText(const JSONValue& external, std::string text);
    void endTextPass();

private:
    struct TextEntry {
        JSONValue external;
        std::string text;
        mutable std::uint64_t pass = 0;
    };
    std::unordered_map<const void*, TextEntry> texts_;
    std::uint64_t textPass_ = 0;
    mutable std::size_t textsUsed_ = 0;  // entries used in the current text pass
    std::unordered_map<const void*, RecordEntry> records_;
    std::uint64_t pass_ = 0;
    mutable std::size_t recordsUsed_ = 0;  // entries used in the current record pass
    // The storage of every frame and comment of the last payload in which unknownImages found
    // nothing unknown, in order (frames, then comments). Cleared whenever record entries are
    // dropped. Should a record's storage be freed and reused meanwhile all the same, the cost
    // is speed only: externalising the record digests a picture the cache does not know.
    friend struct DocumentPackage;
    mutable std::vector<const void*> allKnownRecords_;
    struct Slot {
        std::weak_ptr<const std::string> source;
        Entry entry;
    };
    std::unordered_map<const std::string*, Slot> entries_;
};

struct DocumentPackage {
    static constexpr std::string_view referencePrefix = "vt-image:";

    // MIME type to file extension for the seven externalised image types.
    static const std::map<std::string, std::string, std::less<>>& extensions();
    // "jpg"/"jpeg" give "image/jpeg", "svg" gives "image/svg+xml", others "image/<ext>".
    static std::string mimeType(std::string_view extension);

    // The pictures of the frames and comments that would become package files and that the
    // cache does not know yet, each once, with their total length (the work a save still has).
    struct UnknownImages {
        std::vector<std::shared_ptr<const std::string>> dataURLs;
        std::size_t bytes = 0;
    };
    static UnknownImages unknownImages(const DocumentPayload& payload, const ImageDigestCache& cache);
    // Decodes and hashes them (on several threads when there is enough) into the cache. With
    // `ahead`, each picture is also written through it as soon as it is hashed (so writing
    // overlaps decoding), unless the package folder being updated (`updating`) holds its file
    // already: that one is left to the write, which checks it as always.
    static void digestImages(const UnknownImages& images, ImageDigestCache& cache, FileWriteAhead* ahead = nullptr,
                             const FileWrapper* updating = nullptr);

    // The recursive step on one value; it adds the pictures it takes out to `images`.
    static JSONValue externalize(const JSONValue& value, PackageImageMap& images, ImageDigestCache* cache = nullptr);

    // Version set to 2, frames and comments externalised into one image map.
    static std::pair<DocumentPayload, PackageImageMap> externalized(const DocumentPayload& payload,
                                                                   ImageDigestCache* cache = nullptr);
    // Frames and comments with their references resolved from the image map.
    static DocumentPayload internalized(const DocumentPayload& payload, const PackageImageMap& images,
                                        ImageDigestCache* cache = nullptr);

    // The JSON bytes of a payload as it stands (no version change, no externalising).
    static Result<std::string, JSONError> encode(const DocumentPayload& payload);
    // The same bytes written straight to `path` as they are produced (never all in memory),
    // through a temporary file renamed over `path` once complete: on failure the file that was
    // there stays as it was.
    static std::optional<JSONError> writeSingleFile(const DocumentPayload& payload, const std::filesystem::path& path);

    // A failure to read: `corrupt` for an item that is no package at all (the file-read-corrupt
    // case, no further information), otherwise the decoder's description.
    struct ReadError {
        bool corrupt = true;
        std::string description;
    };
    struct ReadResult {
        DocumentPayload payload;
        std::shared_ptr<FileWrapper> folder;  // null for a single-file project
    };
    static std::variant<ReadResult, ReadError> read(const std::shared_ptr<FileWrapper>& item,
                                                    ImageDigestCache* cache = nullptr);

    // The folder to write: the node of the last read or write (changed in place) or a new one.
    // Pictures written ahead through `ahead` (see digestImages) come in as the nodes it made.
    static Result<std::shared_ptr<FileWrapper>, JSONError> wrapper(const DocumentPayload& payload,
                                                            std::shared_ptr<FileWrapper> updating,
                                                            ImageDigestCache* cache = nullptr,
                                                            FileWriteAhead* ahead = nullptr);
};

} // namespace vantora
