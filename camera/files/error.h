// Errors of the camera library: a kind and a message, as values.
//
// Functions that return a result<T> or a status never throw for bad input;
// the error they hand back carries what a caller needs to report it (a
// program's exit status, a Python exception, a pipeline's bus message).
// Inside the library, and in the lower-level functions whose comments say
// so, a failure is thrown instead and becomes such a value at the
// boundary.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace korvan_camera {

enum class error_kind {
    none,
    invalid_argument,   // an option or parameter value that cannot work
    read_failed,        // an input cannot be opened or read, or is damaged
    unsupported_input,  // a readable input of a kind the library does not take
    too_large,          // an input above the pixel limit of the call
    write_failed,       // an output cannot be written; nothing is left behind
    refused,            // the module refused a conversion
};

// The name of a kind ("invalid_argument", ...).
const char *error_kind_name(error_kind kind);

class error_info {
public:
    error_info() = default;
    error_info(error_kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    error_kind kind() const { return kind_; }
    const std::string &message() const { return message_; }

private:
    error_kind kind_ = error_kind::none;
    std::string message_;
};

// Success, or an error.
class status {
public:
    status() = default;
    status(error_info e) : error_(std::move(e)) {}
    bool ok() const { return error_.kind() == error_kind::none; }
    explicit operator bool() const { return ok(); }
    const korvan_camera::error_info &error() const { return error_; }

private:
    korvan_camera::error_info error_;
};

// A value, or the error that stood in its way.
template <typename T>
class result {
public:
    result(T value) : value_(std::move(value)), ok_(true) {}
    result(korvan_camera::error_info e) : error_(std::move(e)) {}
    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    // The value; only when ok().
    T &value() & { return value_; }
    const T &value() const & { return value_; }
    T &&value() && { return std::move(value_); }
    const korvan_camera::error_info &error() const { return error_; }

private:
    T value_{};
    korvan_camera::error_info error_;
    bool ok_ = false;
};

// The thrown form of an error.
struct failure : std::runtime_error {
    failure(error_kind kind, const std::string &message) : std::runtime_error(message), kind(kind) {}
    korvan_camera::error_info value() const { return {kind, what()}; }
    error_kind kind;
};

inline failure argument_error(const std::string &message) {
    return {error_kind::invalid_argument, message};
}
inline failure read_error(const std::string &message) { return {error_kind::read_failed, message}; }
inline failure write_error(const std::string &message) { return {error_kind::write_failed, message}; }

// Runs body, turning a failure it throws into an error value. Memory
// exhaustion stays std::bad_alloc.
template <typename Body>
auto catch_failure(Body &&body) -> result<decltype(body())> {
    try {
        return body();
    } catch (const failure &f) {
        return f.value();
    }
}

// Runs body, answering a failure it throws as a status.
template <typename Body>
status catch_status(Body &&body) {
    try {
        body();
        return status();
    } catch (const failure &f) {
        return f.value();
    }
}

// The value of r, or its error thrown as a failure.
template <typename T>
T value_or_throw(result<T> r) {
    if (!r) throw failure(r.error().kind(), r.error().message());
    return std::move(r).value();
}

}  // namespace korvan_camera
