/*
 * Cuts a byte stream into frames, each preceded by its length in four bytes, and keeps only the
 * newest complete one. feed, take and finish work on the same state under one lock, so writer and
 * reader may be on different threads. A bad length ends the stream for good, since no later frame
 * boundary can be found.
 */
#include "devices/SimulatorLiveFrameBuffer.hpp"

#include "devices/SimulatorCapture.hpp"

namespace vantora {

namespace {

// The consumed front is dropped once it is this large and the larger part of the buffer.
constexpr std::size_t compactAfter = 1u << 20;

} // namespace

void SimulatorLiveFrameBuffer::feed(std::string_view chunk) {
    std::lock_guard guard(lock_);
    if (invalid_ || ended_) return;
    pending_.append(chunk);
    while (true) {
        const std::size_t available = pending_.size() - offset_;
        if (!length_) {
            if (available < 4) break;
            const auto* b = reinterpret_cast<const unsigned char*>(pending_.data() + offset_);
            // Big-endian length: the bytes 0, 1, 2, 3 give 66,051.
            const std::size_t n = ((static_cast<std::size_t>(b[0]) * 256 + b[1]) * 256 + b[2]) * 256 + b[3];
            offset_ += 4;
            if (n == 0 || n > maxFrameBytes) {
                invalid_ = true;
                pending_.clear();
                pending_.shrink_to_fit();
                offset_ = 0;
                return;
            }
            length_ = n;
            continue;
        }
        if (available < *length_) break;
        // Replaces a frame not yet taken, so a slow reader skips frames instead of falling behind.
        latest_.emplace(pending_, offset_, *length_);
        offset_ += *length_;
        length_.reset();
    }
    if (offset_ == pending_.size()) {
        pending_.clear();
        offset_ = 0;
    } else if (offset_ >= compactAfter && offset_ * 2 >= pending_.size()) {
        pending_.erase(0, offset_);
        offset_ = 0;
    }
}

std::optional<std::string> SimulatorLiveFrameBuffer::take() {
    std::lock_guard guard(lock_);
    if (invalid_) throw SimulatorCapture::failure("Invalid live frame header.");
    if (latest_) {
        std::optional<std::string> frame = std::move(latest_);
        latest_.reset();
        return frame;
    }
    // Checked after `latest_`, so the last complete frame is still delivered once the stream has
    // ended.
    if (ended_) throw SimulatorCapture::failure("Live preview disconnected.");
    return std::nullopt;
}

void SimulatorLiveFrameBuffer::finish() {
    std::lock_guard guard(lock_);
    ended_ = true;
    pending_.clear();
    pending_.shrink_to_fit();
    offset_ = 0;
    length_.reset();
}

std::size_t SimulatorLiveFrameBuffer::pendingBytes() const {
    std::lock_guard guard(lock_);
    return pending_.size() - offset_;
}

} // namespace vantora
