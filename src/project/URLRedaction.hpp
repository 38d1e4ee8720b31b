#pragma once
// Takes credentials out of a page address before it is handed to a coding agent or saved with
// review evidence: the user name and password, query items whose names look like tokens, keys,
// secrets or passwords, and the same pairs in the fragment (sign-in flows return tokens there).
// Text that is not an address with a scheme only has the values of token-like parameters
// replaced by "[redacted]". Pure; never fails.

#include <string>
#include <string_view>

namespace vantora::URLRedaction {

std::string redact(std::string_view text);

// Whether a query or fragment parameter name is dropped ("token", "api_key", "Authorization",
// "client_secret", "password", … matched case-insensitively anywhere in the name).
bool isCredentialName(std::string_view name);

} // namespace vantora::URLRedaction
