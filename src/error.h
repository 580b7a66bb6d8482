#pragma once

#include <string>
#include <utility>
#include <variant>

// The outcome of a loader, a check or a helper they stand on: empty on
// success, a message for the operator otherwise. Failures travel as values;
// nothing in the tool throws across a module border.
class [[nodiscard]] Error {
public:
    Error() = default;  // success

    static Error failure(std::string message) { return Error(std::move(message)); }

    bool failed() const { return failed_; }
    explicit operator bool() const { return failed_; }
    const std::string& message() const { return message_; }

private:
    explicit Error(std::string message) : failed_(true), message_(std::move(message)) {}

    bool failed_ = false;
    std::string message_;
};

// A value or the reason there is none.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
    Result(Error error) : state_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

    bool ok() const { return std::holds_alternative<T>(state_); }
    T& value() { return std::get<T>(state_); }
    const T& value() const { return std::get<T>(state_); }
    // cppcheck-suppress returnStdMoveLocal ; std::get yields a reference: without the move this copies
    T take() { return std::move(std::get<T>(state_)); }
    const Error& error() const { return std::get<Error>(state_); }

private:
    std::variant<T, Error> state_;
};
