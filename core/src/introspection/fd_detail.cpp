/*
 * Builds the one-line text shown for an open descriptor of a process. describe_fd picks by
 * descriptor kind: a file gets its path from a further per-descriptor query, a socket gets a
 * summary parsed from its socket record, and other kinds get a fixed word or their kind name. A
 * file or socket query that does not complete yields an empty string.
 */
#include "introspection/fd_detail.h"

#include <span>
#include <vector>

#include "introspection/proc.h"
#include "introspection/socket_parse.h"

namespace kestrune::core {
namespace {

constexpr std::size_t VNODE_BUFFER_BYTES = 4096;

std::string vnode_description(std::int32_t pid, std::int32_t fd) {
  // The path is read from a 4096-byte buffer starting at a fixed offset, and utf8_text_until_nul
  // stops at the first NUL within the bytes actually returned.
  std::vector<unsigned char> buffer(VNODE_BUFFER_BYTES, 0);
  const auto answer = pid_fd_info(pid, fd, darwin::PROC_PIDFDVNODEPATHINFO, buffer);
  // An answer that ends at or before the path field carries no path: the description stays empty.
  if (!answer.status.is_complete() || answer.bytes <= darwin::VNODE_INFO_PATH_OFFSET) return {};
  return utf8_text_until_nul(
      std::span<const unsigned char>(buffer.data() + darwin::VNODE_INFO_PATH_OFFSET,
                                     answer.bytes - darwin::VNODE_INFO_PATH_OFFSET));
}

std::string socket_fd_description(std::int32_t pid, std::int32_t fd) {
  std::vector<unsigned char> buffer(darwin::socket_fdinfo::RECORD_SIZE, 0);
  const auto answer = pid_fd_info(pid, fd, darwin::PROC_PIDFDSOCKETINFO, buffer);
  if (!answer.status.is_complete()) return {};
  const auto endpoint =
      parse_socket_info(std::span<const unsigned char>(buffer.data(), answer.bytes));
  // A record that parse_socket_info cannot read still yields the word "socket" rather than an
  // empty text.
  return endpoint ? socket_description(*endpoint) : "socket";
}

}  // namespace

std::string describe_fd(std::int32_t pid, const darwin::proc_fdinfo& record) {
  switch (record.proc_fdtype) {
    case darwin::PROX_FDTYPE_VNODE:
      return vnode_description(pid, record.proc_fd);
    case darwin::PROX_FDTYPE_SOCKET:
      return socket_fd_description(pid, record.proc_fd);
    case darwin::PROX_FDTYPE_PIPE:
      return "pipe";
    default:
      return fd_type_name(record.proc_fdtype);
  }
}

}  // namespace kestrune::core
