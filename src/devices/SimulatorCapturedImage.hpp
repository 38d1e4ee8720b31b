#pragma once
// The one gate every device screenshot passes before the application uses it: a single PNG
// image of at most 8 MiB, 1 to 16384 pixels per side and at most 32 million pixels, kept
// exactly as received. The header is read first, so a picture whose size or dimensions break
// the limits is refused without being decoded; decoding runs on a worker.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Task.hpp"

namespace vantora {

class SimulatorCapturedImage {
public:
    static constexpr std::size_t maxBytes = 8u << 20;
    static constexpr int maxSide = 16384;
    static constexpr long long maxPixels = 32'000'000;
    static constexpr const char* refusal =
        "The simulator did not return a valid PNG (maximum 8 MiB / 32 million pixels).";

    struct Header {
        int width = 0;
        int height = 0;
    };
    // Decodes the whole picture and answers whether the decoder accepts it at that size.
    using Decoder = std::function<bool(std::string_view data, Header header)>;

    // Every rule that can be checked without decoding: size, PNG signature, one image (no
    // animation), and the pixel size in the header within the limits.
    static std::optional<Header> inspect(std::string_view data);
    // The platform's PNG decoder (gdk-pixbuf).
    static bool decodes(std::string_view data, Header header);

    // The whole gate on the calling thread; throws the capture failure.
    static SimulatorCapturedImage make(std::string data, const Decoder& decoder = decodes);
    // The header on the calling thread, the decoding on a worker; throws the capture failure.
    static Task<SimulatorCapturedImage> load(std::string data, Decoder decoder = decodes);

    const std::string& data() const { return *data_; }
    int width() const { return header_.width; }
    int height() const { return header_.height; }
    // "data:image/png;base64," and the data in standard Base64 without line breaks.
    std::string dataURL() const;

private:
    SimulatorCapturedImage(std::shared_ptr<const std::string> data, Header header)
        : data_(std::move(data)), header_(header) {}
    std::shared_ptr<const std::string> data_;
    Header header_;
};

} // namespace vantora
