/*
 * Builds the user-facing text for each error kind, appending the payload text to enumeration and
 * action failures; a kind outside the switch yields an empty string.
 */
#include "errors.h"

namespace kestrune::core {

std::string EngineError::display() const {
  switch (kind_) {
    case Kind::LockPoisoned:
      return "lock poisoned";
    case Kind::EnumerationFailed:
      return "process enumeration failed: " + text_;
    case Kind::ProcessGone:
      return "process is no longer running";
    case Kind::IdentityChanged:
      return "process identity changed before action could run";
    case Kind::ActionFailed:
      return "process action failed: " + text_;
  }
  return {};
}

}  // namespace kestrune::core
