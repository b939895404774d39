// The static facts of a process: executable path, command line, bundle, display and user names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrune::core {

// Decodes system bytes as UTF-8, replacing every invalid sequence with U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);
// The executable path of a process, empty when it cannot be read.
std::string read_executable_path(std::int32_t pid);
// The command line of a process from its argument block, empty when it cannot be read.
std::string process_arguments(std::int32_t pid);
// Parses an argument block (count, executable path, NUL padding, arguments) into a command line.
std::string parse_argument_block(std::span<const std::byte> block);
// The text of a fixed-size name field up to its first NUL.
std::string c_field_text(std::span<const char> field);
// The outermost application bundle that contains the executable, or empty.
std::string derive_app_bundle_path(std::string_view executable_path);
// The name of the bundle that contains the executable, when it has a usable one.
std::optional<std::string> bundle_display_name(std::string_view executable_path);
// Picks the name a process is shown by.
std::string display_name(std::string_view bsd_name, std::string_view bsd_comm,
                         std::string_view executable_path, std::string_view fallback);
// The user name of a uid, or the uid in decimal when the user database has no entry.
std::string user_name(std::uint32_t uid);

}  // namespace kestrune::core
