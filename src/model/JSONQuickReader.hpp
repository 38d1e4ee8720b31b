#pragma once
// The quick road of JSON reading: well-formed text read in one pass straight into the tree.
//
// It reads the text JSONValue::parse would accept and builds the same tree, but it gives up at
// the first thing it does not handle itself: any error, and a few rare valid forms (a byte-order
// mark, a number that under- or overflows, nesting near the cap). Then JSONValue::parse reads
// the text with its full reader, which holds the reference behaviour and the error messages. A
// refusal therefore always comes with the full reader's words.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "model/JSONValue.hpp"

namespace vantora {

// The value of `text`, or nothing when the full reader must decide. `maxDepth` as in
// JSONReadOptions; text nested that deep is always left to the full reader.
std::optional<JSONValue> readJSONQuickly(std::string_view text, std::size_t maxDepth);

// How wide string literals are scanned: by default the widest this processor has (chosen at run
// time). Every width reads the same text into the same tree; one the processor lacks falls back
// to `portable` (16 bytes a time on x86-64, a byte at a time elsewhere).
enum class QuickScanWidth { widest, portable, avx2, avx512 };
// The widths this processor can run, `portable` first.
std::vector<QuickScanWidth> quickScanWidths();
std::optional<JSONValue> readJSONQuickly(std::string_view text, std::size_t maxDepth, QuickScanWidth width);

} // namespace vantora
