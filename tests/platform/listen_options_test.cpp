// The options a listener is given before it binds.
#include "platform/listen_options.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace forgeloom {
namespace {

#ifdef _WIN32
// Winsock started for the test, and one TCP socket.
class TcpSocket {
 public:
  TcpSocket() {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  }
  ~TcpSocket() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    if (started_) WSACleanup();
  }
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;
  bool valid() const { return socket_ != INVALID_SOCKET; }
  std::uintptr_t handle() const { return static_cast<std::uintptr_t>(socket_); }
  int option(int name) const {
    BOOL value = FALSE;
    int size = sizeof value;
    if (getsockopt(socket_, SOL_SOCKET, name, reinterpret_cast<char*>(&value), &size) != 0) {
      return -1;
    }
    return value ? 1 : 0;
  }

 private:
  bool started_ = false;
  SOCKET socket_ = INVALID_SOCKET;
};
#else
class TcpSocket {
 public:
  TcpSocket() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {}
  ~TcpSocket() {
    if (socket_ >= 0) ::close(socket_);
  }
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;
  bool valid() const { return socket_ >= 0; }
  std::uintptr_t handle() const { return static_cast<std::uintptr_t>(socket_); }
  int option(int name) const {
    int value = 0;
    socklen_t size = sizeof value;
    if (getsockopt(socket_, SOL_SOCKET, name, &value, &size) != 0) return -1;
    return value != 0 ? 1 : 0;
  }

 private:
  int socket_;
};
#endif

#ifdef _WIN32
// Another process of the same user must not be able to bind 127.0.0.1 over the server's
// wildcard listener; address reuse, which would let it bind over any listener, stays off.
TEST(ListenOptions, ListenerClaimsItsPortExclusively) {
  const TcpSocket s;
  ASSERT_TRUE(s.valid());
  EXPECT_EQ(s.option(SO_EXCLUSIVEADDRUSE), 0);
  ASSERT_EQ(platform::prepareListener(s.handle()), 0);
  EXPECT_EQ(s.option(SO_EXCLUSIVEADDRUSE), 1);
  EXPECT_EQ(s.option(SO_REUSEADDR), 0);
}
#else
// A restarted server listens while connections of the previous one linger in TIME_WAIT.
TEST(ListenOptions, ListenerReusesAddressesInTimeWait) {
  const TcpSocket s;
  ASSERT_TRUE(s.valid());
  EXPECT_EQ(s.option(SO_REUSEADDR), 0);
  ASSERT_EQ(platform::prepareListener(s.handle()), 0);
  EXPECT_EQ(s.option(SO_REUSEADDR), 1);
}
#endif

}  // namespace
}  // namespace forgeloom
