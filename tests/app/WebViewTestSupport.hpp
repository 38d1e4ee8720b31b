#pragma once
// Running script in a test's web view and waiting for the answer.

#include "support/TestSupport.hpp"

#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <chrono>
#include <string>

namespace vantora::test {

// Evaluates `script` in the page's default world and returns its result as a string, or as
// JSON text when `asJSON` ("error: …" on failure). Fails the test when no answer comes in 30 s.
inline std::string evaluateScript(WebKitWebView* view, const std::string& script, bool asJSON = false) {
    struct Result {
        bool done = false;
        bool asJSON = false;
        std::string text;
    } result;
    result.asJSON = asJSON;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* r = static_cast<Result*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
            if (error) {
                r->text = std::string("error: ") + error->message;
                g_error_free(error);
            } else if (value) {
                char* text = r->asJSON ? jsc_value_to_json(value, 0) : jsc_value_to_string(value);
                r->text = text ? text : (r->asJSON ? "undefined" : "");
                g_free(text);
                g_object_unref(value);
            }
            r->done = true;
        },
        &result);
    EXPECT_TRUE(runMainLoopUntil([&] { return result.done; }, std::chrono::seconds(30))) << script;
    return result.text;
}

} // namespace vantora::test
