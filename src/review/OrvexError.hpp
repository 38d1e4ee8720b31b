#pragma once
// The one error of the review and comment-fix features: a complete sentence for the user, shown
// unchanged wherever it surfaces (the review window's status line, the canvas, the connector
// code). A failure of the file system keeps the system's error code beside its sentence, so
// callers and tests can tell "the file is missing" from the features' own refusals. Operations
// return it in a `Result` instead of throwing.

#include "platform/Result.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vantora {

class OrvexError {
public:
    // One of the features' own sentences.
    static OrvexError message(std::string sentence) { return OrvexError(std::move(sentence), 0); }
    // A failure of the file system: `errnoValue` is the errno, `sentence` what to show.
    static OrvexError system(std::string sentence, int errnoValue) { return OrvexError(std::move(sentence), errnoValue); }
    // "<action> “<name>”: <the system's text>".
    static OrvexError fromErrno(const std::string& action, const std::string& name, int errnoValue);

    const std::string& errorDescription() const { return text_; }
    bool isSystemError() const { return code_ != 0; }
    int systemCode() const { return code_; }

    friend bool operator==(const OrvexError& a, const OrvexError& b) { return a.text_ == b.text_ && a.code_ == b.code_; }

private:
    OrvexError(std::string text, int code) : text_(std::move(text)), code_(code) {}
    std::string text_;
    int code_ = 0;
};

} // namespace vantora
