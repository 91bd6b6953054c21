// Expected failures travel as values up to the handler, which writes the one reply.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace pv {

// An error's text is what the user reads. A cause kept by `wrap` lets the reply
// writer find a body-size-limit error however deeply it was wrapped.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // The body-size-limit error: a request body ran past `limit` bytes.
  static Error sizeLimit(int64_t limit, std::string message = "http: request body too large");
  // A new error whose text already holds the cause's text (the "%w" rule).
  static Error wrap(std::string message, Error cause);

  const std::string& text() const { return message_; }
  // The technical reason under the sentence ("Details" in the page): what a
  // library said, never part of the sentence itself.
  const std::string& details() const { return details_; }
  Error withDetails(std::string details) const;
  const Error* cause() const { return cause_.get(); }
  // The limit of a body-size-limit error anywhere in the chain of causes.
  std::optional<int64_t> sizeLimitInChain() const;

 private:
  std::string message_;
  std::string details_;
  std::shared_ptr<const Error> cause_;
  std::optional<int64_t> limit_;
};

// Success or an error; functions that produce nothing else return this. It
// reads as Result does: true on success, error() when not.
class Status {
 public:
  Status() = default;                        // success
  Status(std::nullopt_t) {}                  // NOLINT: `return ok;`
  Status(Error e) : e_(std::move(e)) {}      // NOLINT: implicit by design
  bool ok() const { return !e_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *e_; }

 private:
  std::optional<Error> e_;
};
inline constexpr std::nullopt_t ok = std::nullopt;

template <typename... Args>
Error errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}

// A value or an error.
template <typename T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit by design
  // Whatever converts to T, so that `return x;` works where x becomes T on
  // the way (a variant's alternative, say).
  template <typename U, typename = std::enable_if_t<!std::is_same_v<std::decay_t<U>, T> &&
                                                    !std::is_same_v<std::decay_t<U>, Error> &&
                                                    std::is_convertible_v<U&&, T>>>
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT
  // A result of another type whose value converts to T.
  template <typename U, typename = std::enable_if_t<!std::is_same_v<U, T> && std::is_convertible_v<U&&, T>>>
  Result(Result<U>&& other)  // NOLINT
      : v_(other ? std::variant<T, Error>(std::in_place_index<0>, std::move(*other))
                 : std::variant<T, Error>(std::in_place_index<1>, other.error())) {}
  Result(Error e) : v_(std::move(e)) {}      // NOLINT
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& operator*() { return std::get<0>(v_); }
  const T& operator*() const { return std::get<0>(v_); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace pv
