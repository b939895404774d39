/*
 * Turns raw kernel and system-library data about a process into display text. decode_utf8_lossy is
 * the common step: it walks the bytes, copies each well-formed UTF-8 sequence and replaces each
 * maximal ill-formed prefix with one replacement character, using the two helpers in turn. The
 * path, argument, C-field and user-name readers feed their bytes through it, and display_name
 * picks the first usable label from bundle name, BSD name, file name and command name.
 */
#include "statics.h"

#include <pwd.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/darwin_api.h"

namespace kestrune::core {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is invalid.
std::size_t valid_sequence_length(std::string_view s) {
  // Requires a non-empty view. The lead byte fixes the length and the range of the second byte: E0
  // and F0 raise its floor, ED and F4 lower its ceiling, and leads 80 to C1 or above F4 are
  // rejected; "E2 82 AC" gives 3.
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of input counts as invalid here and is measured by
  // invalid_prefix_length instead.
  if (s.size() < len) return 0;
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return len;
}

// Length of the maximal prefix of an invalid sequence that is replaced by one U+FFFD.
std::size_t invalid_prefix_length(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // The result is always at least 1, so the decode loop advances on every step.
    return 1;
  }
  // Counts the lead and each following byte still allowed in its place: for "E2 82 41" it stops at
  // 41 and returns 2, so one replacement covers E2 82 and 41 is then decoded as "A".
  std::size_t i = 1;
  for (; i < len && i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const unsigned char l = i == 1 ? lo : 0x80;
    const unsigned char h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) break;
  }
  return i;
}

std::string_view trim(std::string_view s) {
  // Only ASCII whitespace is trimmed.
  const auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const std::size_t valid = valid_sequence_length(bytes);
    if (valid > 0) {
      out.append(bytes.substr(0, valid));
      bytes.remove_prefix(valid);
    } else {
      out.append(kReplacement);
      bytes.remove_prefix(invalid_prefix_length(bytes));
    }
  }
  return out;
}

std::string read_executable_path(std::int32_t pid) {
  char buffer[darwin::PROC_PIDPATHINFO_MAXSIZE] = {};
  const int written = darwin::proc_pidpath(pid, buffer, sizeof(buffer));
  // proc_pidpath returns the number of bytes written; zero or a negative value yields an empty
  // path.
  if (written < 1) {
    return {};
  }
  return decode_utf8_lossy(std::string_view(buffer, static_cast<std::size_t>(written)));
}

std::string parse_argument_block(std::span<const std::byte> block) {
  if (block.size() <= 3) {
    return {};
  }
  // The block opens with argc in host byte order, then the executable path, NUL padding and the
  // argument strings; a negative argc reads no arguments.
  std::int32_t argc = 0;
  if (block.size() >= sizeof(argc)) {
    std::memcpy(&argc, block.data(), sizeof(argc));
  }
  if (argc < 0) argc = 0;
  const std::string_view bytes(reinterpret_cast<const char*>(block.data()), block.size());
  std::size_t pos = 4;
  while (pos < bytes.size() && bytes[pos] != '\0') ++pos;
  while (pos < bytes.size() && bytes[pos] == '\0') ++pos;
  std::string line;
  // Stops after argc strings, so anything after them is never read, and empty arguments are
  // skipped: "/bin/ls\0\0ls\0\0-l\0" with argc 3 gives "ls -l".
  for (std::int32_t i = 0; i < argc && pos < bytes.size(); ++i) {
    std::size_t end = bytes.find('\0', pos);
    if (end == std::string_view::npos) end = bytes.size();
    if (end > pos) {
      if (!line.empty()) line.push_back(' ');
      line.append(decode_utf8_lossy(bytes.substr(pos, end - pos)));
    }
    pos = end + 1;
  }
  return line;
}

std::string process_arguments(std::int32_t pid) {
  int mib[3] = {darwin::CTL_KERN, darwin::KERN_PROCARGS2, pid};
  std::size_t size = 0;
  // The first call only sizes the block; the second may report a smaller size, which the resize
  // keeps.
  if (darwin::sysctl(mib, 3, nullptr, &size, nullptr, 0) != 0 || size <= 3) {
    return {};
  }
  std::vector<std::byte> buffer(size);
  if (darwin::sysctl(mib, 3, buffer.data(), &size, nullptr, 0) != 0 || size <= 3) {
    return {};
  }
  buffer.resize(size);
  return parse_argument_block(buffer);
}

std::string c_field_text(std::span<const char> field) {
  const std::string_view bytes(field.data(), field.size());
  // A field without a NUL is taken whole.
  return decode_utf8_lossy(bytes.substr(0, bytes.find('\0')));
}

std::string derive_app_bundle_path(std::string_view executable_path) {
  // Needs ".app/Contents/" in the path; the result keeps ".app", as in "/Applications/Mail.app".
  constexpr std::string_view marker = ".app/Contents/";
  const std::size_t found = executable_path.find(marker);
  if (found == std::string_view::npos) {
    return {};
  }
  return std::string(executable_path.substr(0, found + 4));
}

std::optional<std::string> bundle_display_name(std::string_view executable_path) {
  const std::string bundle = derive_app_bundle_path(executable_path);
  std::string_view component = bundle;
  if (const std::size_t slash = component.rfind('/'); slash != std::string_view::npos) {
    component.remove_prefix(slash + 1);
  }
  constexpr std::string_view suffix = ".app";
  if (!component.ends_with(suffix)) {
    return std::nullopt;
  }
  component.remove_suffix(suffix.size());
  component = trim(component);
  // After removing ".app" and trimming, names of two characters or fewer are rejected, as are
  // paths with no bundle, whose empty component lacks the suffix.
  if (component.size() <= 2) {
    return std::nullopt;
  }
  return std::string(component);
}

std::string display_name(std::string_view bsd_name, std::string_view bsd_comm,
                         std::string_view executable_path, std::string_view fallback) {
  const std::string bundle = bundle_display_name(executable_path).value_or(std::string());
  std::string_view file_name;
  if (const std::size_t slash = executable_path.rfind('/'); slash != std::string_view::npos) {
    file_name = executable_path.substr(slash + 1);
  } else {
    file_name = executable_path;
  }
  // Candidates that are empty or start with "pid-" are skipped; when every one is, fallback is
  // returned as it is, even if empty.
  for (const std::string_view candidate :
       {std::string_view(bundle), bsd_name, file_name, bsd_comm, fallback}) {
    if (!candidate.empty() && !candidate.starts_with("pid-")) {
      return std::string(candidate);
    }
  }
  return std::string(fallback);
}

std::string user_name(std::uint32_t uid) {
  // Any lookup failure, including no entry or a buffer too small for the record, returns the uid
  // in decimal.
  std::vector<char> scratch(16384);
  passwd record{};
  passwd* result = nullptr;
  const int rc =
      ::getpwuid_r(static_cast<uid_t>(uid), &record, scratch.data(), scratch.size(), &result);
  if (rc != 0 || result == nullptr || result->pw_name == nullptr) {
    return std::to_string(uid);
  }
  return decode_utf8_lossy(result->pw_name);
}

}  // namespace kestrune::core
