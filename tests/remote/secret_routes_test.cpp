// Who owns the listener at a local gateway address, read from /proc/net/tcp and
// tcp6 as the kernel writes them (fixtures) and from this machine's own files.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "remote/secret_routes.hpp"
#include "remote_test_support.hpp"

namespace harlune::remote {
namespace {

using namespace testing;

// kUser is the user being judged for. Root's listeners count as this user's, and kStranger's never
// do.
constexpr uid_t kUser = 1000;
constexpr uid_t kRoot = 0;
constexpr uid_t kStranger = 4242;

// Every fixture file starts with the heading line the kernel writes, so the socket lines follow it
// as in the real files.
const std::string kTcpHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
const std::string kTcp6Heading =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n";

// One socket line; `local` is "ADDRESS:PORT" in the kernel's hexadecimal form.
std::string socket_line(const std::string& local, const char* state, uid_t uid, bool ipv6,
                        std::uint64_t inode = 4242) {
  // Listeners have no peer, so the remote address is all zeros: 8 hex digits for IPv4, 32 for
  // IPv6.
  const std::string remote = ipv6 ? std::string(32, '0') + ":0000" : "00000000:0000";
  // The fields after local and remote are state, queues, timer, retransmits, uid, timeout and
  // inode. The owner checks use uid and inode, and inode 4242 matches the socket:[4242] links
  // written in the process fixtures.
  return "   0: " + local + " " + remote + " " + state + " 00000000:00000000 00:00000000 00000000 " +
         std::to_string(uid) + "        0 " + std::to_string(inode) + " 1 0000000000000000 100 0 0 10 0\n";
}

// 8766 is 0x223E; addresses as the kernel prints them on a little-endian machine.
const std::string kLoopback4 = "0100007F:223E";
const std::string kAny4 = "00000000:223E";
// ::1 printed as four 32-bit words in host order, so the final 1 appears as 01000000.
const std::string kLoopback6 = "00000000000000000000000001000000:223E";
const std::string kAny6 = "00000000000000000000000000000000:223E";
const std::string kMappedLoopback = "0000000000000000FFFF00000100007F:223E";
const std::string kMappedAny = "0000000000000000FFFF000000000000:223E";

TEST(ListenerOwnerTest, OnlyListenersThatCouldTakeTheConnectionCount) {
  struct Socket {
    std::string local;
    uid_t uid;
    bool ipv6;
    // 0A is the kernel's code for LISTEN; the "01" case is an established connection and must not
    // count.
    const char* state = "0A";
  };
  struct Case {
    const char* name;
    std::vector<Socket> sockets;
    std::string host;
    std::uint16_t port;
    ListenerOwner expected;
  };
  const Case cases[] = {
      {"ours on the address", {{kLoopback4, kUser, false}}, "127.0.0.1", 8766, ListenerOwner::Ours},
      {"a stranger on the address", {{kLoopback4, kStranger, false}}, "127.0.0.1", 8766, ListenerOwner::Stranger},
      {"ours on 0.0.0.0", {{kAny4, kUser, false}}, "127.0.0.1", 8766, ListenerOwner::Ours},
      {"a stranger on 0.0.0.0", {{kAny4, kStranger, false}}, "127.0.0.1", 8766, ListenerOwner::Stranger},
      {"a stranger on ::", {{kAny6, kStranger, true}}, "127.0.0.1", 8766, ListenerOwner::Stranger},
      {"a stranger on the IPv4-mapped address", {{kMappedLoopback, kStranger, true}}, "127.0.0.1", 8766,
       ListenerOwner::Stranger},
      {"ours beside a stranger on ::", {{kLoopback4, kUser, false}, {kAny6, kStranger, true}}, "127.0.0.1", 8766,
       ListenerOwner::Stranger},
      {"a stranger on ::1 cannot take IPv4", {{kLoopback6, kStranger, true}}, "127.0.0.1", 8766,
       ListenerOwner::Nobody},
      {"a stranger on ::1, to [::1]", {{kLoopback6, kStranger, true}}, "[::1]", 8766, ListenerOwner::Stranger},
      {"a stranger on ::1, to localhost", {{kLoopback4, kUser, false}, {kLoopback6, kStranger, true}},
       "localhost", 8766, ListenerOwner::Stranger},
      {"ours on ::, to [::1]", {{kAny6, kUser, true}}, "[::1]", 8766, ListenerOwner::Ours},
      {"a connection, not a listener", {{kLoopback4, kStranger, false, "01"}}, "127.0.0.1", 8766,
       ListenerOwner::Nobody},
      {"another port", {{"0100007F:223F", kStranger, false}}, "127.0.0.1", 8766, ListenerOwner::Nobody},
      {"port 80, two bytes in hexadecimal", {{"0100007F:0050", kUser, false}}, "127.0.0.1", 80, ListenerOwner::Ours},
      {"a stranger on the IPv4-mapped wildcard", {{kMappedAny, kStranger, true}}, "127.0.0.1", 8766,
       ListenerOwner::Stranger},
      {"a stranger on 127.0.0.1, to 0.0.0.0", {{kLoopback4, kStranger, false}}, "0.0.0.0", 8766,
       ListenerOwner::Stranger},
      {"a stranger on ::1, to [::]", {{kLoopback6, kStranger, true}}, "[::]", 8766, ListenerOwner::Stranger},
      {"a stranger on 127.0.0.1, to its IPv4-mapped form", {{kLoopback4, kStranger, false}},
       "[::ffff:7f00:1]", 8766, ListenerOwner::Stranger},
      {"ours on 0.0.0.0, to 127.0.0.2", {{kAny4, kUser, false}}, "127.0.0.2", 8766, ListenerOwner::Ours},
      {"a stranger on 127.0.0.1, to 127.0.0.2", {{kLoopback4, kStranger, false}}, "127.0.0.2", 8766,
       ListenerOwner::Nobody},
      // Root can read this user's files anyway: a container's published port, a system service.
      {"root's on the address", {{kLoopback4, kRoot, false}}, "127.0.0.1", 8766, ListenerOwner::Ours},
      {"root's on 0.0.0.0, to 127.0.0.2", {{kAny4, kRoot, false}}, "127.0.0.2", 8766, ListenerOwner::Ours},
      {"root's on ::, to localhost", {{kAny6, kRoot, true}}, "localhost", 8766, ListenerOwner::Ours},
      {"root's beside ours", {{kLoopback4, kUser, false}, {kAny6, kRoot, true}}, "127.0.0.1", 8766,
       ListenerOwner::Ours},
      {"root's beside a stranger's", {{kLoopback4, kRoot, false}, {kAny6, kStranger, true}}, "127.0.0.1", 8766,
       ListenerOwner::Stranger},
  };
  // One folder is reused; both files are rewritten each case, so no case sees another's sockets.
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string tcp = kTcpHeading;
    std::string tcp6 = kTcp6Heading;
    for (const auto& socket : c.sockets) {
      (socket.ipv6 ? tcp6 : tcp) += socket_line(socket.local, socket.state, socket.uid, socket.ipv6);
    }
    write_text(dir / "net" / "tcp", tcp);
    write_text(dir / "net" / "tcp6", tcp6);
    // The last argument points the reader at the fixture folder instead of /proc/net.
    const auto found = sys::listener_owner(c.host, c.port, kUser, (dir / "net").string());
    EXPECT_EQ(found.owner, c.expected);
    // The foreign listener found is the one a refusal names.
    ASSERT_EQ(found.stranger.has_value(), c.expected == ListenerOwner::Stranger);
    if (found.stranger) {
      EXPECT_EQ(found.stranger->owner, kStranger);
    }
  }

  // A kernel without IPv6 has no tcp6; one file is enough.
  fs::remove(dir / "net" / "tcp6");
  write_text(dir / "net" / "tcp", kTcpHeading + socket_line(kLoopback4, "0A", kUser, false));
  EXPECT_EQ(sys::listener_owner("127.0.0.1", 8766, kUser, (dir / "net").string()).owner, ListenerOwner::Ours);
}

// A listener of this user is ours only if its inode appears as a socket:[4242] link in the fd
// folder of the engine, a member of its group, or a process whose parent chain leads to the
// engine. A parent loop must end without reaching it. When a member's fds cannot be read, only a
// listener of this user is given the benefit of the doubt. Port 8767 has no listener and is always
// Nobody.
TEST(ListenerOwnerTest, TheEnginesListenerIsASocketOpenInItsProcessGroupOrADescendant) {
  constexpr pid_t kEngine = 500;
  struct Process {
    pid_t pid;
    pid_t group;
    // With fds_readable false, fd is written as a plain file, so listing it fails.
    std::vector<std::uint64_t> sockets;  // empty with fds_readable false: its fd folder cannot be read
    bool fds_readable = true;
    // Parent 1 by default, so a process is a descendant of the engine only where a case says so.
    pid_t parent = 1;
  };
  struct Case {
    const char* name;
    uid_t listener_uid;
    std::vector<Process> processes;
    ListenerOwner expected;
  };
  const Case cases[] = {
      {"the engine's socket", kUser, {{kEngine, kEngine, {7, 4242}}}, ListenerOwner::Ours},
      {"its worker's socket", kUser, {{kEngine, kEngine, {7}}, {501, kEngine, {4242}}}, ListenerOwner::Ours},
      {"the engine that left its group", kUser, {{kEngine, 400, {4242}}}, ListenerOwner::Ours},
      {"another process of this user", kUser, {{kEngine, kEngine, {7}}, {600, 600, {4242}}}, ListenerOwner::Stranger},
      {"a worker that left the group", kUser, {{kEngine, kEngine, {7}}, {501, 501, {4242}, true, kEngine}},
       ListenerOwner::Ours},
      {"its child outside the group", kUser,
       {{kEngine, kEngine, {7}}, {501, 501, {}, true, kEngine}, {502, 502, {4242}, true, 501}}, ListenerOwner::Ours},
      {"a child of another process", kUser, {{kEngine, kEngine, {7}}, {600, 600, {}}, {601, 601, {4242}, true, 600}},
       ListenerOwner::Stranger},
      {"parents that form a loop", kUser,
       {{kEngine, kEngine, {7}}, {600, 600, {}, true, 601}, {601, 601, {4242}, true, 600}}, ListenerOwner::Stranger},
      {"a member unreadable, a listener of this user", kUser, {{kEngine, kEngine, {}, false}}, ListenerOwner::Ours},
      {"a member unreadable, a listener of another user", kStranger, {{kEngine, kEngine, {}, false}},
       ListenerOwner::Stranger},
      // A listener of root is not the engine this shell launched.
      {"root's socket outside the tree", kRoot, {{kEngine, kEngine, {7}}, {600, 600, {4242}}},
       ListenerOwner::Stranger},
      {"a member unreadable, a listener of root", kRoot, {{kEngine, kEngine, {}, false}}, ListenerOwner::Stranger},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder each case, because create_symlink fails when the link already exists.
    TempDir proc;
    write_text(proc / "net" / "tcp", kTcpHeading + socket_line(kLoopback4, "0A", c.listener_uid, false, 4242));
    for (const auto& process : c.processes) {
      const fs::path folder = proc / std::to_string(process.pid);
      // The stat fields are pid, a name with inner parentheses, state S, parent, group, session,
      // then the remaining fields up to the start time (1000+pid) in field 22.
      write_text(folder / "stat", std::to_string(process.pid) + " (a (b) c) S " + std::to_string(process.parent) +
                                      " " + std::to_string(process.group) + " " + std::to_string(process.group) +
                                      " 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 " + std::to_string(1000 + process.pid) + "\n");
      if (!process.fds_readable) {
        write_text(folder / "fd", "");  // not a folder
        continue;
      }
      fs::create_directories(folder / "fd");
      // fd 0 is a pipe, a link that is not a socket and must be passed over; socket links start at
      // 3.
      fs::create_symlink("pipe:[9]", folder / "fd" / "0");
      int fd = 3;
      for (const auto inode : process.sockets) {
        fs::create_symlink("socket:[" + std::to_string(inode) + "]", folder / "fd" / std::to_string(fd++));
      }
    }
    EXPECT_EQ(engine_listener_owner("http://127.0.0.1:8766", kEngine, kUser, proc.path().string()).owner,
              c.expected);
    EXPECT_EQ(engine_listener_owner("http://127.0.0.1:8767", kEngine, kUser, proc.path().string()).owner,
              ListenerOwner::Nobody);
  }
}

// A real listener on a port the kernel picks; listen is needed because only LISTEN lines count.
TEST(ListenerOwnerTest, ReadsThisMachinesOwnListener) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::uint16_t port = ntohs(address.sin_port);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  // Without a folder argument the reader uses this machine's own /proc/net.
  EXPECT_EQ(sys::listener_owner("127.0.0.1", port, ::geteuid()).owner, ListenerOwner::Ours);
  // Another user's, unless this one is root, whose listener counts for every user.
  EXPECT_EQ(sys::listener_owner("127.0.0.1", port, ::geteuid() + 1).owner,
            ::geteuid() == 0 ? ListenerOwner::Ours : ListenerOwner::Stranger);
  // This test process holds the socket, so naming its own pid as the engine makes the listener
  // ours.
  EXPECT_EQ(engine_listener_owner(base, ::getpid(), ::geteuid()).owner, ListenerOwner::Ours);
  ::close(fd);
  // Once the socket is closed its line is gone, and nothing owns the port.
  EXPECT_EQ(sys::listener_owner("127.0.0.1", port, ::geteuid()).owner, ListenerOwner::Nobody);
}

TEST(ListenerOwnerTest, UnreadableOwnersLetTheProbeGoAndAreLoggedOnce) {
  TempDir dir;
  const auto state = make_state(dir, "http://127.0.0.1:8766");
  const std::string no_proc = (dir / "no-proc-net").string();
  // A missing folder gives Unknown rather than Nobody, which tells the caller the tables could not
  // be read.
  EXPECT_EQ(sys::listener_owner("127.0.0.1", 8766, kUser, no_proc).owner, ListenerOwner::Unknown);
  EXPECT_TRUE(identity_probe_route(*state, "http://127.0.0.1:8766", no_proc).has_value());
  // Both ports still get a route, and the log line is checked to appear once across the two calls.
  // The match starts at "] ", so the prefix before it is not checked.
  EXPECT_TRUE(identity_probe_route(*state, "http://127.0.0.1:8767", no_proc).has_value());
  const std::string log = read_text(dir / "data" / "logs" / "connection.log");
  const std::string line = "] cannot read who owns listening sockets (" + no_proc +
                           "/tcp, tcp6); the identity probe and the sign-in go out without that check\n";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << "said more than once:\n" << log;
}

// A refusal names the listener found (read from the kernel's lines) and whose it is.
TEST(RefusalText, NamesWhatWasFoundThere) {
  struct Case {
    const char* name;
    std::string tcp;   // lines of tcp after its heading
    std::string tcp6;  // lines of tcp6 after its heading
    std::string host;
    std::string expected;
  };
  // 0x2328 is 9000 and 0200007F is 127.0.0.2. In the second case root's listener counts as ours,
  // the stranger on :: still refuses, and the text names [::]:9000. In the third, nothing listens,
  // so the refusal names no listener.
  const Case cases[] = {
      {"another user's on the address", socket_line("0200007F:2328", "0A", kStranger, false), "", "127.0.0.2",
       "127.0.0.2:9000 is held by another user (uid 4242)"},
      {"another user's on ::, beside root's", socket_line("0200007F:2328", "0A", kRoot, false),
       socket_line("00000000000000000000000000000000:2328", "0A", kStranger, true), "127.0.0.2",
       "[::]:9000 is held by another user (uid 4242)"},
      {"nothing", "", "", "localhost", "nothing listens at localhost:9000"},
  };
  // This predicate form of listener_owner decides ownership through belongs_to_user, which also
  // accepts root's listeners.
  const auto users_listener = [](const sys::TcpListener& listener) { return sys::belongs_to_user(listener, kUser); };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(dir / "net" / "tcp", kTcpHeading + c.tcp);
    write_text(dir / "net" / "tcp6", kTcp6Heading + c.tcp6);
    const std::string proc_net = (dir / "net").string();
    // The real reader is the judge here, given each resolved address and the port against the
    // fixture tables.
    const auto route = route_for_secret("http://" + c.host + ":9000", [&](const sys::IpAddress& address,
                                                                          std::uint16_t port) {
      return sys::listener_owner(address, port, users_listener, proc_net);
    });
    ASSERT_TRUE(route.ok()) << route.error();
    const auto* refusal = std::get_if<RouteRefusal>(&*route);
    ASSERT_NE(refusal, nullptr);
    // The user is passed so the text can tell another user's listener from one of this user's or
    // root's.
    EXPECT_EQ(refusal_text(*refusal, kUser), c.expected);
  }

  // A listener of this user or root is refused only by the launched engine's rule.
  sys::TcpListener listener{.ipv6 = false, .address = {127, 0, 0, 1}, .port = 8766, .owner = kRoot};
  // A listener of root or of this user is worded as outside the launched engine, with its uid
  // shown.
  EXPECT_EQ(refusal_text(RouteRefusal{"127.0.0.1:8766", listener}, kUser),
            "127.0.0.1:8766 is held by a process outside the engine this shell launched (uid 0)");
  listener.owner = kUser;
  EXPECT_EQ(refusal_text(RouteRefusal{"127.0.0.1:8766", listener}, kUser),
            "127.0.0.1:8766 is held by a process outside the engine this shell launched (uid 1000)");
}

}  // namespace
}  // namespace harlune::remote
