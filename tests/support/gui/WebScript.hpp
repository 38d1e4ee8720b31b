#pragma once
// Running script in a web view and waiting for the answer.

#include <chrono>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace vantora::test {

// Evaluates `script` in the page's default world and returns its result as a string, or as JSON
// text when `asJSON` ("error: …" when the script throws). When no answer comes within `timeout`
// that is reported as a failure and the result is "error: no answer".
std::string evaluateScript(WebKitWebView* view, const std::string& script, bool asJSON = false,
                           std::chrono::milliseconds timeout = std::chrono::seconds(30));

} // namespace vantora::test
