// The core library's error type and its display texts.
#pragma once

#include <string>

#include "result.h"

namespace kestrune::core {

// What went wrong in a capture, an enumeration or a signal request.
class EngineError {
 public:
  enum class Kind { LockPoisoned, EnumerationFailed, ProcessGone, IdentityChanged, ActionFailed };

  static EngineError lock_poisoned() { return EngineError(Kind::LockPoisoned, {}); }
  static EngineError enumeration_failed(std::string text) {
    return EngineError(Kind::EnumerationFailed, std::move(text));
  }
  static EngineError process_gone() { return EngineError(Kind::ProcessGone, {}); }
  static EngineError identity_changed() { return EngineError(Kind::IdentityChanged, {}); }
  static EngineError action_failed(std::string text) {
    return EngineError(Kind::ActionFailed, std::move(text));
  }

  Kind kind() const { return kind_; }
  // The payload text of EnumerationFailed and ActionFailed; empty for the other kinds.
  const std::string& text() const { return text_; }
  // The text shown to the user, e.g. "process enumeration failed: sysctl(KERN_PROC_ALL) failed".
  std::string display() const;

  friend bool operator==(const EngineError&, const EngineError&) = default;

 private:
  EngineError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

// The result of a fallible core operation.
template <class T>
using EngineResult = Result<T, EngineError>;

}  // namespace kestrune::core
