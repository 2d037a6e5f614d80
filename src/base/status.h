// Errors travel as values: a Status is ok or carries a message, a Result<T> holds a value or a Status.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vantry {

// The few failures that callers must tell apart from the others; most errors are plain errors.
enum class StatusKind : unsigned char {
  Error,
  NotFound,       // nothing exists under the name
  AccessRefused,  // the service or the system refused the credentials or the right
  Damaged,        // the work was done, but what it read does not match its own hash
  Interrupted,    // the operator pressed the interrupt key while the work waited for an answer
};

class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status Ok() { return Status(); }
  static Status Error(std::string message, StatusKind kind = StatusKind::Error) {
    return Status(std::move(message), kind);
  }

  bool ok() const { return !message_.has_value(); }
  // Error for ok.
  StatusKind kind() const { return kind_; }
  explicit operator bool() const { return ok(); }
  // The message of an error; empty for ok.
  const std::string& message() const {
    static const std::string empty;
    return message_ ? *message_ : empty;
  }

 private:
  Status(std::string message, StatusKind kind) : message_(std::move(message)), kind_(kind) {}
  std::optional<std::string> message_;
  StatusKind kind_ = StatusKind::Error;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::move(value)) {}
  Result(Status status) : data_(std::move(status)) {}

  bool ok() const { return std::holds_alternative<T>(data_); }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<T>(data_); }
  const T& value() const& { return std::get<T>(data_); }
  T&& value() && { return std::get<T>(std::move(data_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  Status status() const { return ok() ? Status::Ok() : std::get<Status>(data_); }
  const std::string& message() const {
    static const std::string empty;
    return ok() ? empty : std::get<Status>(data_).message();
  }

 private:
  std::variant<T, Status> data_;
};

}  // namespace vantry
