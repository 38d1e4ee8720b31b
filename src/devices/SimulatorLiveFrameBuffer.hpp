#pragma once
// The Android live screen arrives as one byte stream of PNG images, each preceded by its length
// (4 bytes, big-endian, 1 to 8 MiB). This buffer cuts the stream into frames and keeps only the
// newest one: a slow consumer skips frames, it never builds a queue. A length out of range kills
// the stream for good; so does the end of input, once the last frame has been taken.
//
// Thread-safe: every operation holds the buffer's lock from start to end.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vantora {

class SimulatorLiveFrameBuffer {
public:
    static constexpr std::size_t maxFrameBytes = 8388608;

    // Appends one chunk of the stream and cuts out every complete frame; ignored once the stream
    // has ended or is invalid.
    void feed(std::string_view chunk);
    // The newest complete frame not yet taken, or nothing when none arrived since. Throws
    // "Invalid live frame header." once a length was out of range (before handing over any frame)
    // and "Live preview disconnected." once the stream ended and its last frame was taken.
    std::optional<std::string> take();
    // Marks the stream ended; a frame still being collected is dropped. Idempotent.
    void finish();

    // Bytes held for the frame being collected (tests: the buffer does not grow without bound).
    std::size_t pendingBytes() const;

private:
    mutable std::mutex lock_;
    // Received bytes; those before `offset_` are consumed. Dropped from the front only when the
    // consumed part is large, so an 8 MiB frame arriving in 64 KiB reads is not moved per read.
    std::string pending_;
    std::size_t offset_ = 0;
    std::optional<std::string> latest_;
    std::optional<std::size_t> length_;
    bool ended_ = false;
    bool invalid_ = false;
};

} // namespace vantora
