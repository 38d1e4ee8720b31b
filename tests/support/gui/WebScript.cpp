/*
 * Turns WebKit's asynchronous script call into a blocking one by running the main loop until the
 * callback has stored its answer. Other handlers can therefore run during the call. Failures come
 * back in the same string as results, so a caller tells them apart by the "error: " prefix.
 */
#include "support/gui/WebScript.hpp"

#include "support/TestSupport.hpp"

#include <webkit/webkit.h>

#include <memory>

namespace vantora::test {

std::string evaluateScript(WebKitWebView* view, const std::string& script, bool asJSON,
                           std::chrono::milliseconds timeout) {
    // Shared with the callback: after a time-out the answer may still come, and must not write
    // into a finished call.
    struct Result {
        bool done = false;
        bool asJSON = false;
        std::string text;
    };
    auto result = std::make_shared<Result>();
    result->asJSON = asJSON;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            // Takes over the heap-allocated pointer passed as user data, so the callback's share
            // of the result is released when it returns, also after an error.
            std::unique_ptr<std::shared_ptr<Result>> held(static_cast<std::shared_ptr<Result>*>(data));
            Result& r = **held;
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
            if (error) {
                r.text = std::string("error: ") + error->message;
                g_error_free(error);
            } else if (value) {
                char* text = r.asJSON ? jsc_value_to_json(value, 0) : jsc_value_to_string(value);
                // Values without a JSON form, such as undefined or a function, give a null string,
                // which is returned as "undefined".
                r.text = text ? text : (r.asJSON ? "undefined" : "");
                g_free(text);
                g_object_unref(value);
            }
            r.done = true;
        },
        new std::shared_ptr<Result>(result));
    if (!runMainLoopUntil([&] { return result->done; }, timeout)) {
        reportFailure("no answer from the page to: " + script);
        return "error: no answer";
    }
    return result->text;
}

} // namespace vantora::test
