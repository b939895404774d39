// The security section of an inspection: code-signing state, architecture, bundle, translation.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "introspection/proc.h"

namespace kestrune::core {

// The security facts of one executable as a process runs it.
struct SecuritySummary {
  std::string signing;
  std::string authority;
  std::string team_id;
  std::string bundle_id;
  std::string entitlements;
  bool inspected = false;
  std::string origin;
  bool sandboxed = false;
  bool hardened_runtime = false;
  std::string architecture;
  bool translated = false;

  friend bool operator==(const SecuritySummary&, const SecuritySummary&) = default;
};

// How many executables the security-facts cache keeps.
inline constexpr std::size_t SECURITY_CACHE_CAPACITY = 256;

// The security facts of a process, computed once per executable path.
std::pair<SecuritySummary, IntrospectionStatus> security_summary(std::int32_t pid);

// The code-signing status word of a process; nullopt when the call fails.
std::optional<std::uint32_t> csops_status(std::int32_t pid);
// "signed" when the status word has CS_VALID, "unsigned" without it, "unknown" without a word.
std::string signing_label(std::optional<std::uint32_t> flags);
// The status word bit that marks the hardened runtime (CS_RUNTIME).
inline constexpr std::uint32_t CS_RUNTIME_FLAG = 0x00010000;
// Whether the status word says the process runs with the hardened runtime.
bool hardened_runtime_from(std::optional<std::uint32_t> flags);
// Whether the status word says the process is sandboxed; no status bit records the sandbox.
bool sandboxed_from(std::optional<std::uint32_t> flags);
// The application bundle that holds an executable ("/Applications/X.app"), or empty.
std::string bundle_root(const std::string& executable);

// The cached facts of an executable path, marking the entry used at `now`.
std::optional<SecuritySummary> security_cache_lookup(const std::string& executable,
                                                     std::chrono::steady_clock::time_point now);
// Stores the facts of an executable path, dropping the least recently used beyond capacity.
void security_cache_store(const std::string& executable, const SecuritySummary& summary,
                          std::chrono::steady_clock::time_point now);
// Empties the cache (for tests).
void security_cache_clear();

}  // namespace kestrune::core
