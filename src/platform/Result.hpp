#pragma once
// A value or the error that kept it from being made: what operations return instead of
// throwing. Each feature keeps its own error type (`JSONError`, `OrvexError`,
// `ConnectionSettingsError`, …); this template is the one wrapper around them.
//
//     Result<JSONValue, JSONError> read = JSONValue::parse(text);
//     if (!read) return read.error();
//     use(*read);
//
// `Result<void, E>` is success or an error. Both convert implicitly from a value and from an
// error, so `return value;` and `return error;` read as they do for a plain return type.

#include <optional>
#include <utility>
#include <variant>

namespace vantora {

template <class T, class E>
class [[nodiscard]] Result {
public:
    Result(T value) : storage_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
    Result(E error) : storage_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit on purpose

    bool ok() const { return storage_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(storage_); }
    const T& value() const& { return std::get<0>(storage_); }
    T&& value() && { return std::get<0>(std::move(storage_)); }
    T* operator->() { return &std::get<0>(storage_); }
    const T* operator->() const { return &std::get<0>(storage_); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    const E& error() const { return std::get<1>(storage_); }
    // The value, or throws the error (for coroutines, whose failures travel as exceptions).
    const T& valueOrThrow() const {
        if (!ok()) throw error();
        return value();
    }

private:
    std::variant<T, E> storage_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error) : error_(std::move(error)) {}  // NOLINT: implicit on purpose

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    const E& error() const { return *error_; }

private:
    std::optional<E> error_;
};

} // namespace vantora
