#pragma once
// Random identifiers: the ids of projects, patches, captures, runs and temporary files.

#include <string>

namespace vantora {

// A new random (version 4) UUID in upper-case canonical form: "3F2504E0-4F89-41D3-9A0C-0305E82C3301".
std::string newUppercaseUUID();

} // namespace vantora
