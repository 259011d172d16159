// Who serves a loopback page, read from this machine's own listening sockets.

#include "platform/page_server.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace harlune::platform {
namespace {

// A listener of this process on 127.0.0.1, on a port the kernel picks.
class Listener {
 public:
  // Binding with port 0 on the loopback address lets the kernel choose a free port. getsockname
  // then reads back which port it chose.
  Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    }
    port_ = std::to_string(ntohs(address.sin_port));
  }
  // Closing the socket frees the port, which is how the test gets a port that nobody listens on.
  ~Listener() { ::close(fd_); }
  const std::string& port() const { return port_; }

 private:
  int fd_;
  std::string port_;
};

// A loopback URL is Ours only when a socket of the given user listens on exactly that host and
// port. A remote host or another scheme is Elsewhere, whatever the user.
TEST(LoopbackPageServer, OnlyALoopbackPageOnOurListenerIsOurs) {
  Listener ours;
  // gone keeps the port of a listener whose scope has already ended, so its socket is closed by
  // the time the cases run.
  std::string gone;
  {
    Listener closed;
    gone = closed.port();
  }
  const uid_t me = ::geteuid();
  // A listener of root counts for every user (root can read their files anyway).
  const PageServer for_another_user = me == 0 ? PageServer::Ours : PageServer::NotOurs;
  struct Case {
    std::string url;
    uid_t user;
    PageServer expected;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + ours.port() + "/", me, PageServer::Ours},
      {"https://127.0.0.1:" + ours.port() + "/a?b#c", me, PageServer::Ours},
      {"http://localhost:" + ours.port() + "/", me, PageServer::Ours},
      {"http://127.0.0.1:" + ours.port() + "/", me + 1, for_another_user},
      {"http://localhost:" + ours.port() + "/", me + 1, for_another_user},
      {"http://127.0.0.2:" + ours.port() + "/", me, PageServer::NotOurs},  // 127.0.0.1 cannot take it
      {"http://[::1]:" + ours.port() + "/", me, PageServer::NotOurs},
      {"http://127.0.0.1:" + gone + "/", me, PageServer::NotOurs},
      {"http://192.168.1.5:" + ours.port() + "/", me + 1, PageServer::Elsewhere},
      {"https://gateway.example.test/", me + 1, PageServer::Elsewhere},
      {"harlune-app://localhost/index.html", me + 1, PageServer::Elsewhere},
      {"about:blank", me + 1, PageServer::Elsewhere},
      {"http://[::1", me + 1, PageServer::Elsewhere},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(loopback_page_server(c.url, c.user), c.expected) << c.url << " for uid " << c.user;
  }
}

// The origin lowercases scheme and host and fills in the default port, 80 for http and 443 for
// https. It writes the IPv6 loopback in its short form. A remote host or a non-http scheme gives
// no origin.
TEST(LoopbackPageServer, TheOriginOfALoopbackPageNamesItsPort) {
  EXPECT_EQ(loopback_page_origin("http://127.0.0.1:8766/a?b#c"), "http://127.0.0.1:8766");
  EXPECT_EQ(loopback_page_origin("HTTP://LOCALHOST/"), "http://localhost:80");
  EXPECT_EQ(loopback_page_origin("https://127.0.0.2"), "https://127.0.0.2:443");
  EXPECT_EQ(loopback_page_origin("http://[0:0::1]:9/"), "http://[::1]:9");
  EXPECT_EQ(loopback_page_origin("http://192.168.1.5:8766/"), std::nullopt);
  EXPECT_EQ(loopback_page_origin("harlune-app://localhost/index.html"), std::nullopt);
}

// Pointing the socket-table path at a missing directory makes the owners unreadable. Loopback
// URLs, IPv4 or IPv6, then give Unknown, while a remote URL is still Elsewhere.
TEST(LoopbackPageServer, UnreadableOwnersAreUnknownForLoopbackPagesOnly) {
  const std::string no_proc = "/nonexistent/proc-net";
  EXPECT_EQ(loopback_page_server("http://127.0.0.1:8766/", ::geteuid(), no_proc), PageServer::Unknown);
  EXPECT_EQ(loopback_page_server("http://[::1]:8766/", ::geteuid(), no_proc), PageServer::Unknown);
  EXPECT_EQ(loopback_page_server("https://gateway.example.test/", ::geteuid(), no_proc), PageServer::Elsewhere);
}

}  // namespace
}  // namespace harlune::platform
