#pragma once
// SHA-256 digests as 64 lower-case hexadecimal digits: image names in packages, source digests
// of the review features.

#include <string>
#include <string_view>

namespace vantora {

std::string sha256Hex(std::string_view bytes);

} // namespace vantora
