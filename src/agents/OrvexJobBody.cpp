#include "agents/OrvexJobBody.hpp"

#include "model/JSONValue.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <filesystem>

namespace vantora {

namespace {

// Collects the text in a buffer of about a megabyte and hands it on when full. Long texts are
// escaped a slice at a time; a slice ends before a character's continuation bytes, since the
// escaper repairs text that is not UTF-8 and would take a cut character for a broken one.
class PieceWriter {
public:
    explicit PieceWriter(const std::function<bool(std::string_view)>& consume) : consume_(consume) {
        buffer_.reserve(piece + piece / 8);
    }
    void raw(std::string_view text) {
        buffer_.append(text);
        if (buffer_.size() >= piece) flush();
    }
    void string(const std::string& text) {
        raw("\"");
        std::size_t at = 0;
        do {
            std::size_t end = std::min(text.size(), at + piece);
            while (end < text.size() && end > at + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
            scratch_.clear();
            appendJSONString(scratch_, std::string_view(text).substr(at, end - at), /*escapeSlashes=*/false);
            raw(std::string_view(scratch_).substr(1, scratch_.size() - 2));
            at = end;
        } while (at < text.size());
        raw("\"");
    }
    // A value as the project's writer writes it, compact; false when it has no JSON form.
    bool value(const JSONValue& value) {
        scratch_.clear();
        if (value.writeTo(scratch_, JSONWriteOptions::compact())) return false;
        raw(scratch_);
        return true;
    }
    bool finish() {
        flush();
        return ok_;
    }

private:
    static constexpr std::size_t piece = 1 << 20;
    void flush() {
        if (ok_ && !buffer_.empty()) ok_ = consume_(buffer_);
        buffer_.clear();
    }
    const std::function<bool(std::string_view)>& consume_;
    std::string buffer_;
    std::string scratch_;
    bool ok_ = true;
};

} // namespace

bool OrvexJobBody::write(const std::function<bool(std::string_view)>& consume) const {
    PieceWriter out(consume);
    out.raw("{\"kind\":");
    out.string(kind);
    out.raw(",\"images\":[");
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (i) out.raw(",");
        out.string(images[i]);
    }
    out.raw("]");
    if (dom) {
        out.raw(",\"dom\":");
        out.string(*dom);
    }
    if (findings) {
        out.raw(",\"findings\":");
        if (!out.value(JSONValue(*findings))) return false;
    }
    if (comments) {
        out.raw(",\"comments\":");
        if (!out.value(JSONValue(*comments))) return false;
    }
    if (files) {
        out.raw(",\"files\":[");
        bool first = true;
        for (const auto& file : *files) {
            out.raw(first ? "{\"path\":" : ",{\"path\":");
            first = false;
            out.string(file.path);
            out.raw(",\"content\":");
            out.string(file.content);
            out.raw(",\"hash\":");
            out.string(file.hash);
            out.raw("}");
        }
        out.raw("]");
    }
    out.raw("}");
    return out.finish();
}

std::string OrvexJobBody::write() const {
    std::string out;
    write([&out](std::string_view piece) {
        out.append(piece);
        return true;
    });
    return out;
}

std::shared_ptr<const HTTPBodyFile> OrvexJobBody::writeFile() const {
    const auto folder = std::filesystem::temp_directory_path();
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A file system without unnamed files: a fresh name, removed at once.
        std::string name = (folder / "vantora-request-XXXXXX").string();
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return nullptr;
        ::unlink(name.c_str());
    }
    auto file = std::make_shared<HTTPBodyFile>(fd, 0);
    std::uint64_t size = 0;
    const bool written = write([&](std::string_view piece) {
        while (!piece.empty()) {
            const auto n = ::write(fd, piece.data(), piece.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            piece.remove_prefix(static_cast<std::size_t>(n));
            size += static_cast<std::uint64_t>(n);
        }
        return true;
    });
    if (!written) return nullptr;
    file->size = size;
    return file;
}

} // namespace vantora
