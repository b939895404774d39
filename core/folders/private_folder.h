// Folders the program writes into: reached from the root one part at a time without following a
// link, created 0700 where missing, refused when a part is a link or belongs to another user.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace kestrune::folders {

// Why a folder or file was refused.
enum class Refusal {
  none,
  // A part of the path is a symbolic link.
  link,
  // A part of the path is not a folder.
  not_folder,
  // The file is not a regular file.
  not_file,
  // A part belongs to another user (a part on the way may also be root's).
  other_owner,
  // A part on the way can be written by other users and is not sticky: they could swap what is
  // inside it.
  open_to_others,
  // The system refused an open or a creation; `error` holds its errno value.
  system,
};

// An open folder (or file) descriptor, or why there is none. Closes the descriptor when it goes.
class PrivateHandle {
 public:
  PrivateHandle() = default;
  PrivateHandle(int fd) : fd_(fd) {}
  PrivateHandle(Refusal refusal, std::filesystem::path part, int error = 0)
      : refusal_(refusal), part_(std::move(part)), error_(error) {}
  PrivateHandle(PrivateHandle&& other) noexcept;
  PrivateHandle& operator=(PrivateHandle&& other) noexcept;
  PrivateHandle(const PrivateHandle&) = delete;
  PrivateHandle& operator=(const PrivateHandle&) = delete;
  ~PrivateHandle();

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Hands the descriptor over; the handle no longer closes it.
  int release();
  Refusal refusal() const { return refusal_; }
  // The path of the part that was refused.
  const std::filesystem::path& part() const { return part_; }
  int error() const { return error_; }
  // Why the folder or file was refused, in English: "/x/Kestrune is a link", ...
  std::string describe() const;

 private:
  int fd_ = -1;
  Refusal refusal_ = Refusal::none;
  std::filesystem::path part_;
  int error_ = 0;
};

// Opens the folder at `path` (relative paths are taken from the current folder), walking from the
// root with openat(O_NOFOLLOW | O_DIRECTORY) one part at a time and creating each missing part
// with mode 0700. Refused when a part is a link or not a folder, when a part on the way belongs to
// neither this user nor root or others can write it without the sticky bit (as /tmp has), or when
// the folder itself is not this user's. The one link taken is
// a system link on the way (root's, in a folder nobody else can write, as /home -> /var/home):
// its target is walked by the same rules. The folder itself is made 0700 when it grants anything
// to others.
PrivateHandle open_private_folder(const std::filesystem::path& path);

// Opens `name` inside the open folder `folder` with `flags` (O_NOFOLLOW, O_CLOEXEC and O_NOCTTY
// added; creation with `mode`). Refused when it is a link, not a regular file or another user's;
// the open never blocks on a FIFO put in its place. A refusal names the file as `shown` (the name
// when empty).
PrivateHandle open_private_file(int folder, const std::string& name, int flags, mode_t mode = 0600,
                                const std::filesystem::path& shown = {});

}  // namespace kestrune::folders
