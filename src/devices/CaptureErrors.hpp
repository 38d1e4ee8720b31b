#pragma once
// How device capture turns a failure into the text users see: a capture failure's own
// sentence, unchanged; any other error's message.

#include <exception>
#include <string>

namespace vantora {

// The description of `error`; empty for a cancellation (which is never shown).
std::string captureErrorDescription(const std::exception_ptr& error);
bool isCancellation(const std::exception_ptr& error);

} // namespace vantora
