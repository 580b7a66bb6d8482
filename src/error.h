#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "finding_registry.h"


// A certificate as the operator names it: a block of a file given on the
// command line, numbered from 1 as the messages number them.
struct BlockRef {
    std::string file;
    std::size_t block = 0;
    bool operator==(const BlockRef&) const = default;
};

// What a check found. The id is stable (scripts match on it); the text is
// the message for a person; parameters are the facts the text shows, for
// programs.
struct Finding {
    std::string_view id;  // declared in finding_registry.h, such as "chain.no-issuer"
    Severity severity = Severity::error;
    std::optional<BlockRef> certificate;
    std::vector<std::pair<std::string, std::string>> parameters;
    std::string text;
    // Where in the certificate's file it begins, from 1, when the finding
    // concerns a line there (a PEM block's BEGIN line, one passed over).
    std::optional<std::size_t> line;
};

// The outcome of a loader, a check or a helper they stand on: empty on
// success, otherwise an error finding whose text is the message for the
// operator. Helpers deep inside a check may leave the id empty: the check
// that reports the failure names it. Failures travel as values; nothing in
// the tool throws across a module border.
class [[nodiscard]] Error {
public:
    Error() = default;  // success
    Error(const Error& other) : failed_(other.failed_) {
        if (other.finding_) finding_ = std::make_unique<Finding>(*other.finding_);
    }
    Error& operator=(const Error& other) {
        if (this != &other) *this = Error(other);
        return *this;
    }
    Error(Error&&) noexcept = default;
    Error& operator=(Error&&) noexcept = default;
    ~Error() = default;

    static Error failure(std::string message) { return Error(FindingId(), std::move(message)); }
    // Of the id's declared severity: a rule that only warns makes a warning.
    static Error failure(FindingId id, std::string message) { return Error(id, std::move(message)); }
    // A finding a check has already made, as the failure it reports.
    static Error of(Finding finding) {
        Error error;
        error.failed_ = true;
        error.finding_ = std::make_unique<Finding>(std::move(finding));
        return error;
    }

    bool failed() const { return failed_; }
    explicit operator bool() const { return failed_; }
    const std::string& message() const { return finding().text; }
    std::string_view id() const { return finding().id; }
    const Finding& finding() const { return finding_ ? *finding_ : none(); }

    // The id, unless a more specific one was given where the failure arose.
    Error& orId(FindingId id) {
        Finding& finding = writable();
        if (finding.id.empty()) {
            finding.id = id.name();
            finding.severity = id.severity();
        }
        return *this;
    }
    // The id `other` carries, unless this failure has one.
    Error& orIdOf(const Error& other) {
        Finding& finding = writable();
        if (finding.id.empty()) {
            finding.id = other.finding().id;
            finding.severity = other.finding().severity;
        }
        return *this;
    }
    Error& about(BlockRef certificate) {
        writable().certificate = std::move(certificate);
        return *this;
    }
    Error& with(std::string name, std::string value) {
        writable().parameters.emplace_back(std::move(name), std::move(value));
        return *this;
    }

private:
    using FindingPtr = std::unique_ptr<Finding>;

    Error(FindingId id, std::string message) : failed_(true), finding_(std::make_unique<Finding>()) {
        finding_->id = id.name();
        finding_->severity = id.severity();
        finding_->text = std::move(message);
    }
    static const Finding& none() {
        static const Finding empty;
        return empty;
    }
    Finding& writable() {
        if (!finding_) finding_ = std::make_unique<Finding>();
        return *finding_;
    }

    bool failed_ = false;
    // Held apart: a success, which nearly every call of a parse returns,
    // then costs a null pointer to make and to drop, not a whole Finding.
    FindingPtr finding_;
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
