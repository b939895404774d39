#include "private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace kestrune::folders {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Why `name` in `parent` could not be opened as a folder after the open failed with `error`.
PrivateHandle refused_part(int parent, const char* name, const std::filesystem::path& shown,
                           int error) {
  struct stat info {};
  if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(info.st_mode)) return {Refusal::link, shown};
    if (!S_ISDIR(info.st_mode)) return {Refusal::not_folder, shown};
  }
  return {Refusal::system, shown, error};
}

}  // namespace

PrivateHandle::PrivateHandle(PrivateHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      refusal_(other.refusal_),
      part_(std::move(other.part_)),
      error_(other.error_) {}

PrivateHandle& PrivateHandle::operator=(PrivateHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    refusal_ = other.refusal_;
    part_ = std::move(other.part_);
    error_ = other.error_;
  }
  return *this;
}

PrivateHandle::~PrivateHandle() {
  if (fd_ >= 0) ::close(fd_);
}

int PrivateHandle::release() {
  return std::exchange(fd_, -1);
}

std::string PrivateHandle::describe() const {
  const std::string shown = part_.string();
  switch (refusal_) {
    case Refusal::none:
      return {};
    case Refusal::link:
      return shown + " is a link";
    case Refusal::not_folder:
      return shown + " is not a folder";
    case Refusal::not_file:
      return shown + " is not a regular file";
    case Refusal::other_owner:
      return shown + " belongs to another user";
    case Refusal::open_to_others:
      return shown + " can be written by other users";
    case Refusal::system:
      return shown + ": " + std::strerror(error_);
  }
  return {};
}

namespace {

// How many system links a walk follows at most.
constexpr int kMaxSystemLinks = 8;

// The target of the link `name` in `parent` when it is a system link: made by root in a folder
// that nobody else can write (as /home -> /var/home), so only root chose where it leads. Empty
// otherwise.
std::filesystem::path system_link_target(int parent, const char* name) {
  struct stat holder {};
  struct stat link {};
  if (::fstat(parent, &holder) != 0 || (holder.st_mode & 022) != 0 ||
      ::fstatat(parent, name, &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode) ||
      link.st_uid != 0) {
    return {};
  }
  char target[4096];
  const ssize_t length = ::readlinkat(parent, name, target, sizeof target);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return {};
  return std::filesystem::path(std::string(target, static_cast<std::size_t>(length)));
}

// Whether users other than the folder's owner and root can swap what the folder holds: root's
// folder written by its group or by everyone, the user's own written by everyone (its group is
// commonly the user's own), unless the sticky bit (as on /tmp) keeps each to their own entries.
bool open_to_others(const struct stat& info) {
  if ((info.st_mode & S_ISVTX) != 0) return false;
  const mode_t writers = info.st_uid == 0 ? (S_IWGRP | S_IWOTH) : S_IWOTH;
  return (info.st_mode & writers) != 0;
}

PrivateHandle walk_to_private_folder(const std::filesystem::path& path, int links_left);

}  // namespace

PrivateHandle open_private_folder(const std::filesystem::path& path) {
  return walk_to_private_folder(path, kMaxSystemLinks);
}

namespace {

PrivateHandle walk_to_private_folder(const std::filesystem::path& path, int links_left) {
  std::error_code ec;
  const std::filesystem::path absolute =
      path.is_absolute() ? path : std::filesystem::absolute(path, ec);
  if (path.empty() || ec) return {Refusal::system, path, ec ? ec.value() : ENOENT};
  const std::filesystem::path normal = absolute.lexically_normal();
  const uid_t me = ::geteuid();

  // The named parts below the root; a lexically normal absolute path keeps no "..", and one at the
  // root stays at the root.
  std::vector<std::filesystem::path> parts;
  for (const std::filesystem::path& part : normal.relative_path()) {
    if (!part.empty() && part != "." && part != "..") parts.push_back(part);
  }
  std::filesystem::path reached = normal.root_path();
  PrivateHandle folder(::open(reached.c_str(), kFolderFlags));
  if (!folder.ok()) return {Refusal::system, reached, errno};
  if (!parts.empty()) {
    struct stat info {};
    if (::fstat(folder.fd(), &info) != 0) return {Refusal::system, reached, errno};
    if (open_to_others(info)) return {Refusal::open_to_others, reached};
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const char* name = parts[i].c_str();
    reached /= parts[i];
    int next = ::openat(folder.fd(), name, kFolderFlags);
    if (next < 0 && errno == ENOENT) {
      if (::mkdirat(folder.fd(), name, 0700) != 0 && errno != EEXIST) {
        return {Refusal::system, reached, errno};
      }
      next = ::openat(folder.fd(), name, kFolderFlags);
    }
    if (next < 0) {
      const int error = errno;
      // A system link on the way is followed by walking its target with the same rules; the
      // folder itself is never a link.
      if (i + 1 < parts.size() && links_left > 0) {
        if (const std::filesystem::path target = system_link_target(folder.fd(), name);
            !target.empty()) {
          std::filesystem::path rest = reached.parent_path() / target;
          for (std::size_t j = i + 1; j < parts.size(); ++j) rest /= parts[j];
          return walk_to_private_folder(rest, links_left - 1);
        }
      }
      return refused_part(folder.fd(), name, reached, error);
    }
    folder = PrivateHandle(next);
    struct stat info {};
    if (::fstat(folder.fd(), &info) != 0) return {Refusal::system, reached, errno};
    const bool is_last = i + 1 == parts.size();
    if (info.st_uid != me && (is_last || info.st_uid != 0)) {
      return {Refusal::other_owner, reached};
    }
    if (!is_last && open_to_others(info)) return {Refusal::open_to_others, reached};
    if (is_last && (info.st_mode & 077) != 0 && ::fchmod(folder.fd(), 0700) != 0) {
      return {Refusal::system, reached, errno};
    }
  }
  // The root itself was asked for: it is this user's only for root.
  if (parts.empty()) {
    struct stat info {};
    if (::fstat(folder.fd(), &info) != 0) return {Refusal::system, reached, errno};
    if (info.st_uid != me) return {Refusal::other_owner, reached};
  }
  return folder;
}

}  // namespace

PrivateHandle open_private_file(int folder, const std::string& name, int flags, mode_t mode,
                                const std::filesystem::path& shown) {
  const std::filesystem::path named = shown.empty() ? std::filesystem::path(name) : shown;
  const int fd =
      ::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
  if (fd < 0) {
    const int error = errno;
    struct stat info {};
    // A FIFO without a reader refuses a write open that must not block: it is no file either.
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(info.st_mode)) return {Refusal::link, named};
      if (!S_ISREG(info.st_mode)) return {Refusal::not_file, named};
    }
    return {Refusal::system, named, error};
  }
  PrivateHandle file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return {Refusal::system, named, errno};
  if (!S_ISREG(info.st_mode)) return {Refusal::not_file, named};
  if (info.st_uid != ::geteuid()) return {Refusal::other_owner, named};
  if ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    return {Refusal::system, named, errno};
  }
  return file;
}

}  // namespace kestrune::folders
