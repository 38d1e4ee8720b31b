#pragma once
// The output of a server child process: a byte ring of the newest bytes, with the tail of a
// chunk that ends inside a UTF-8 sequence held back until the next chunk completes it, so no
// line (a port line, an error) is lost at a chunk boundary. Texts are cut to characters
// (grapheme clusters) only when read. No GTK.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantora {

class ServerOutput {
public:
    explicit ServerOutput(std::size_t maxBytes = 64 * 1024) : maxBytes_(maxBytes) {}

    void append(std::string_view bytes);
    void clear() {
        bytes_.clear();
        pending_.clear();
    }
    // Every kept byte that forms whole UTF-8 sequences; invalid bytes read as U+FFFD.
    std::string text() const;
    // The last `count` characters of text().
    std::string lastCharacters(std::size_t count) const { return lastCharacters(text(), count); }
    std::size_t byteCount() const { return bytes_.size(); }

    static std::string lastCharacters(const std::string& text, std::size_t count);

private:
    std::size_t maxBytes_;
    std::string bytes_;    // complete sequences only
    std::string pending_;  // an unfinished sequence at the end of the last chunk
};

// The port a catalogue helper announced: the first line (lines end at a lone line feed; a
// carriage return before it stays part of the line) that starts with "VANTORA_CATALOG_PORT=";
// the rest must be a decimal integer (optional sign) in 1024…65535, else there is no port.
std::optional<int> reportedCataloguePort(std::string_view text);

} // namespace vantora
