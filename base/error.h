// Error values. A step returns either its result or an Error holding the
// message text and the class of the failure (base/cause.h); nothing throws
// across module boundaries. Errors travel up unchanged, or with the words
// of a caller put before them (Prefixed), and are printed once, by the
// driver. The class is set where the failure happens; an error that names
// none is of the class kOther, which the launcher never tries again.
//
// Every success-or-error return is a Status (or a Result<T> when there is a
// value), so that each call site reads alike:
//
//   if (Status s = Step(); !s.ok()) return s.error();
//
// Asking a success for its error, or an error for its value, is a fault in
// the calling code: the process ends at once with std::abort, after a line
// on standard error that names the call. Nothing is thrown.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/cause.h"

namespace ostrelay {

struct Error {
  std::string text;
  Cause cause = Cause::kOther;
};

// The same failure, its text led by prefix.
inline Error Prefixed(std::string_view prefix, const Error& error) {
  return Error{std::string(prefix) + error.text, error.cause};
}

namespace internal {
// Writes "ostrelay: <what>" to standard error and aborts.
[[noreturn]] void Misuse(const char* what);
}  // namespace internal

// The result of an operation that yields nothing: success, or an Error.
class [[nodiscard]] Status {
 public:
  Status() = default;  // success
  Status(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  const Error& error() const {
    if (!error_) internal::Misuse("Status::error() called on a success");
    return *error_;
  }

 private:
  std::optional<Error> error_;
};

// Either a value of type T or an Error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }

  T& value() & { return *Value(); }
  const T& value() const& { return *Value(); }
  T&& value() && { return std::move(*Value()); }
  T* operator->() { return Value(); }
  const T* operator->() const { return Value(); }

  const Error& error() const {
    const Error* error = std::get_if<1>(&v_);
    if (error == nullptr) internal::Misuse("Result::error() called on a value");
    return *error;
  }

 private:
  T* Value() { return Checked(std::get_if<0>(&v_)); }
  const T* Value() const { return Checked(std::get_if<0>(&v_)); }
  template <typename P>
  static P Checked(P value) {
    if (value == nullptr) internal::Misuse("Result::value() called on an error");
    return value;
  }

  std::variant<T, Error> v_;
};

}  // namespace ostrelay
