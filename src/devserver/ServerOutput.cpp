/*
 * Collects raw process output as bytes and turns it into readable text only on demand. Each chunk
 * is joined to the held-back tail of the one before, split again at the last complete sequence and
 * trimmed from the front to the size limit. Reading repairs invalid bytes and can cut the result
 * to its last grapheme clusters. A separate parser, which uses none of this state, finds the
 * announced port in text handed to it.
 */
#include "devserver/ServerOutput.hpp"

#include <glib.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <charconv>
#include <memory>

namespace vantora {

namespace {

// Length of the UTF-8 sequence a lead byte starts; 0 for a byte that cannot start one.
std::size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

// How many bytes at the end of `bytes` begin a sequence that is not finished yet.
std::size_t unfinishedTail(std::string_view bytes) {
    const std::size_t size = bytes.size();
    // Three bytes back is enough, as the longest sequence has four. For E2 82, the lead is found
    // at back 2 and needs 3 bytes, so 2 are held; a stray continuation or invalid lead yields 0
    // and is not held back.
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[size - back]);
        if ((byte & 0xC0) == 0x80) continue;  // continuation: look further back
        const std::size_t length = sequenceLength(byte);
        return length > back ? back : 0;
    }
    return 0;
}

} // namespace

void ServerOutput::append(std::string_view chunk) {
    if (chunk.empty()) return;
    std::string data = pending_;
    data.append(chunk);
    const std::size_t tail = unfinishedTail(data);
    // Must be taken before the resize below drops these bytes from `data`.
    pending_ = data.substr(data.size() - tail);
    data.resize(data.size() - tail);
    bytes_ += data;
    if (bytes_.size() > maxBytes_) {
        // With a limit of 4, "é€" (5 bytes) gives cut 1, inside "é"; it moves on to 2 and 3 bytes
        // stay.
        std::size_t cut = bytes_.size() - maxBytes_;
        // Never start inside a sequence.
        while (cut < bytes_.size() && (static_cast<unsigned char>(bytes_[cut]) & 0xC0) == 0x80) ++cut;
        bytes_.erase(0, cut);
    }
}

std::string ServerOutput::text() const {
    if (g_utf8_validate(bytes_.data(), static_cast<gssize>(bytes_.size()), nullptr)) return bytes_;
    // Zero bytes also fail the validation above and are replaced here, so building the string from
    // a C pointer loses nothing after them.
    gchar* valid = g_utf8_make_valid(bytes_.data(), static_cast<gssize>(bytes_.size()));
    std::string result(valid);
    g_free(valid);
    return result;
}

std::string ServerOutput::lastCharacters(const std::string& text, std::size_t count) {
    if (count == 0) return {};
    // Fewer bytes than characters wanted: nothing to cut.
    if (text.size() <= count) return text;
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return text;
    breaks->setText(unicode);
    std::size_t seen = 0;
    int32_t position = breaks->last();
    int32_t start = position;
    while (seen < count) {
        // Offsets count UTF-16 units of `unicode`, not bytes of `text`. DONE means the start was
        // reached, so a shorter text comes back whole.
        const int32_t previous = breaks->previous();
        if (previous == icu::BreakIterator::DONE) break;
        start = previous;
        ++seen;
    }
    std::string result;
    unicode.tempSubString(start).toUTF8String(result);
    return result;
}

std::optional<int> reportedCataloguePort(std::string_view text) {
    constexpr std::string_view prefix = "VANTORA_CATALOG_PORT=";
    while (!text.empty()) {
        // A carriage return and line feed pair is one character, not a line end.
        auto end = text.find('\n');
        while (end != std::string_view::npos && end > 0 && text[end - 1] == '\r') end = text.find('\n', end + 1);
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.substr(0, prefix.size()) != prefix) continue;
        std::string_view rest = line.substr(prefix.size());
        // from_chars accepts a minus sign but no plus.
        if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
        long value = 0;
        const auto [pointer, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        // The first line with the prefix decides: "5000x" or an overflowing number ends the search
        // without a port.
        if (rest.empty() || error != std::errc() || pointer != rest.data() + rest.size()) return std::nullopt;
        if (value < 1024 || value > 65535) return std::nullopt;
        return static_cast<int>(value);
    }
    return std::nullopt;
}

} // namespace vantora
