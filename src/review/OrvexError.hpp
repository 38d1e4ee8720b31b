#pragma once
// The one error of the review and comment-fix features: a complete sentence for the user, shown
// unchanged wherever it surfaces (the review window's status line, the canvas, the connector
// code). A failure of the file system keeps the system's error code beside its sentence, so
// callers and tests can tell "the file is missing" from the features' own refusals.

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

// A value or the error that prevented it. Operations of the review features return this instead
// of throwing.
template <class T>
class [[nodiscard]] OrvexResult {
public:
    OrvexResult(T value) : storage_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
    OrvexResult(OrvexError error) : storage_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

    bool ok() const { return storage_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(storage_); }
    const T& value() const& { return std::get<0>(storage_); }
    T&& value() && { return std::get<0>(std::move(storage_)); }
    T* operator->() { return &std::get<0>(storage_); }
    const T* operator->() const { return &std::get<0>(storage_); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    const OrvexError& error() const { return std::get<1>(storage_); }

private:
    std::variant<T, OrvexError> storage_;
};

// Success or the error of an operation that gives nothing back.
template <>
class [[nodiscard]] OrvexResult<void> {
public:
    OrvexResult() = default;
    OrvexResult(OrvexError error) : error_(std::move(error)) {}  // NOLINT: implicit on purpose

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    const OrvexError& error() const { return *error_; }

private:
    std::optional<OrvexError> error_;
};

} // namespace vantora
