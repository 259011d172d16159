/*
 * Collects the inode numbers of the sockets held open by every member of a leader's process tree,
 * by reading each member's fd directory and keeping the links of the form socket:[inode]. complete
 * turns false when the tree cannot be listed or a member's descriptors cannot be read, so callers
 * know the inode list may be short.
 */
#include "sys/process/group_sockets.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/text.hpp"
#include "sys/process/process_tree.hpp"

namespace harlune::sys {
namespace {

namespace fs = std::filesystem;

// False when the descriptors cannot be read; a process that has gone meanwhile holds none.
bool add_socket_inodes(const fs::path& process, std::vector<std::uint64_t>& inodes) {
  std::error_code error;
  fs::directory_iterator fds(process / "fd", error);
  // A missing fd directory means the process exited after it was listed, which still counts as
  // read; any other error, such as a permission failure, marks the result incomplete.
  if (error) return error == std::errc::no_such_file_or_directory;
  constexpr std::string_view kPrefix = "socket:[";
  for (const auto& fd : fds) {
    const fs::path target = fs::read_symlink(fd.path(), error);
    if (error) continue;  // closed meanwhile
    const std::string_view link = target.native();
    if (!link.starts_with(kPrefix) || !link.ends_with(']')) continue;
    // Takes the text between "socket:[" and "]"; links whose digits do not parse are skipped.
    if (const auto inode = parse_decimal<std::uint64_t>(link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1))) {
      inodes.push_back(*inode);
    }
  }
  return true;
}

}  // namespace

GroupSockets group_socket_inodes(pid_t leader, const std::string& proc) {
  GroupSockets sockets;
  const auto members = process_tree(leader, proc);
  if (!members) {
    sockets.complete = false;
    return sockets;
  }
  for (const TreeMember& member : *members) {
    if (!add_socket_inodes(fs::path(proc) / std::to_string(member.pid), sockets.inodes)) sockets.complete = false;
  }
  return sockets;
}

}  // namespace harlune::sys
