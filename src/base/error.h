#pragma once
// Errors as values: a message, an optional cause and an identity.
//
// An identity is the address of an ErrorId. A sentinel is an error whose identity is a
// well-known ErrorId and whose text is that id's name ("format", "checksum", ...); a kind is
// an ErrorId shared by errors that differ in text and detail. Callers decide by matching
// identities along the cause chain (is / find), never by comparing texts.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace qc {

struct ErrorId {
  const char* name;
};

class Error {
 public:
  Error() = default;
  // A sentinel error: text is the id's name.
  explicit Error(const ErrorId& id) : message_(id.name), id_(&id) {}
  explicit Error(std::string message, const ErrorId* id = nullptr) : message_(std::move(message)), id_(id) {}

  const std::string& message() const { return message_; }
  const ErrorId* id() const { return id_; }
  const Error* cause() const { return cause_.get(); }

  // Returns a new error with the given text whose cause is `cause`.
  static Error wrap(std::string message, Error cause, const ErrorId* id = nullptr) {
    Error e(std::move(message), id);
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

 private:
  std::string message_;
  const ErrorId* id_ = nullptr;
  std::shared_ptr<const Error> cause_;
};

// Work was cut short because the program (or the task) is stopping: a wait or an exchange in
// flight ended early. Nothing is wrong with the input; what was cut is taken again next time.
inline constexpr ErrorId errStopped{"stopped"};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning an error from a function that gives a Result.
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string message) { return fail(Error(std::move(message))); }

// The first error in the chain (the error itself, then its causes) with this identity, or null.
const Error* find(const Error& err, const ErrorId& id);

// True when the error or any cause in its chain has this identity (a sentinel or a kind).
inline bool is(const Error& err, const ErrorId& id) { return find(err, id) != nullptr; }
inline bool isKind(const Error& err, const ErrorId& kind) { return find(err, kind) != nullptr; }

}  // namespace qc
