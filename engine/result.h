// Success-or-message values: how every binding reports a kernel failure.
// The kernel never throws across its C interface, and neither do we: a
// caller looks at the value and decides.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vorlik_engine {

// The kernel's message for a failed call; empty when the kernel gave none.
struct Error {
    std::string message;
};

template <class T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only on success / only on failure; asking the wrong one is a bug.
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

// Success with nothing to hand back (saves and exports).
template <>
class Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *error_; }

private:
    std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace vorlik_engine
