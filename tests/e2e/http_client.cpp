/*
 * Sends HTTP/1.1 requests over loopback sockets and reads the replies, with the differences
 * between Winsock and BSD sockets hidden behind a few helpers. httpRequest() opens a Connection,
 * sends the request with "Connection: close", reads until the server ends the connection, and only
 * then parses the text. Failures are not thrown by the socket code: a Connection without a socket
 * reports itself as not connected, and httpRequest() turns a failed exchange into status 0. The
 * port helpers stand apart: two try to connect, and freePort() finds a port by binding to it.
 */
#include "e2e/http_client.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <utility>

namespace forgeloom::e2e {
namespace {

#ifdef _WIN32
using NativeSocket = SOCKET;
constexpr NativeSocket kNoSocket = INVALID_SOCKET;
// Windows has no SIGPIPE, so a send there needs no flag to hold it back.
constexpr int kSendFlags = 0;

// Winsock must be started before the first socket; it is stopped again when the program ends.
class WinsockSession {
 public:
  WinsockSession() {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockSession() {
    // WSACleanup must be paired with a successful WSAStartup, so a failed start is not undone.
    if (started_) WSACleanup();
  }
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;

 private:
  bool started_ = false;
};

void closeNative(NativeSocket s) {
  closesocket(s);
}

unsigned long processId() {
  return GetCurrentProcessId();
}

// Bounds each wait for data, not the whole reply: a server that keeps sending can take longer than
// a minute. Winsock takes the bound in milliseconds, POSIX in a timeval.
void boundReceiveTime(NativeSocket s) {
  const DWORD milliseconds = 60'000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&milliseconds),
             sizeof milliseconds);
}

// Must be called straight after the failed receive, before another socket call replaces the stored
// error.
bool lastReceiveWasReset() {
  const int error = WSAGetLastError();
  return error == WSAECONNRESET || error == WSAECONNABORTED;
}
#else
using NativeSocket = int;
constexpr NativeSocket kNoSocket = -1;
// A write to a connection the server has already closed must fail, not raise SIGPIPE.
constexpr int kSendFlags = MSG_NOSIGNAL;

void closeNative(NativeSocket s) {
  ::close(s);
}

unsigned long processId() {
  return static_cast<unsigned long>(getpid());
}

void boundReceiveTime(NativeSocket s) {
  const timeval bound{60, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
}

bool lastReceiveWasReset() {
  return errno == ECONNRESET;
}
#endif

// The header stores the socket as an unsigned integer so that it needs no system headers. The
// value for no socket survives the cast there and back, so it can still be compared with
// kNoSocket.
NativeSocket native(std::uintptr_t handle) {
  return static_cast<NativeSocket>(handle);
}

NativeSocket newSocket(int family = AF_INET) {
#ifdef _WIN32
  // Initialized on the first call, so Winsock runs before any socket is made here, and later calls
  // reuse the session.
  static const WinsockSession winsock;
#endif
  return socket(family, SOCK_STREAM, IPPROTO_TCP);
}

// A socket that is only bound, never connected: the free-port probe.
class BoundProbe {
 public:
  BoundProbe() : socket_(newSocket()) {}
  ~BoundProbe() {
    if (socket_ != kNoSocket) closeNative(socket_);
  }
  BoundProbe(const BoundProbe&) = delete;
  BoundProbe& operator=(const BoundProbe&) = delete;
  NativeSocket get() const { return socket_; }

 private:
  NativeSocket socket_;
};

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

std::string lower(std::string text) {
  // The parameter is an unsigned char because tolower is undefined for negative values, which a
  // plain char above 127 may have.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

HttpResult parseReply(const std::string& reply) {
  HttpResult result;
  const std::size_t headerEnd = reply.find("\r\n\r\n");
  // Without the status line or the blank line after the headers the reply is not parsed, and the
  // result keeps status 0.
  if (reply.rfind("HTTP/1.1 ", 0) != 0 || headerEnd == std::string::npos) return result;
  // The prefix "HTTP/1.1 " is nine characters long, so in "HTTP/1.1 404 Not Found" the three from
  // position 9 are "404".
  result.status = std::stoi(reply.substr(9, 3));
  std::size_t line = reply.find("\r\n") + 2;
  // The last header ends exactly at headerEnd, which moves line past it and ends the loop. With no
  // headers line starts beyond headerEnd and the loop does not run.
  while (line < headerEnd) {
    const std::size_t end = reply.find("\r\n", line);
    const std::string header = reply.substr(line, end - line);
    const std::size_t colon = header.find(':');
    // Expects one space after the colon, as in "Name: value". When a name is repeated, the last
    // value wins.
    result.headers[lower(header.substr(0, colon))] = header.substr(colon + 2);
    line = end + 2;
  }
  result.body = reply.substr(headerEnd + 4);
  return result;
}

}  // namespace

Connection::Connection(int port) : socket_(static_cast<std::uintptr_t>(newSocket())) {
  if (!connected()) return;
  // Set before connecting, so the bound already holds for the first receive.
  boundReceiveTime(native(socket_));
  const sockaddr_in address = loopback(port);
  if (connect(native(socket_), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    // A refused connection leaves the object without a socket, which is how callers learn of it
    // through connected().
    close();
  }
}

Connection::~Connection() {
  close();
}

Connection::Connection(Connection&& other) noexcept
    : socket_(std::exchange(other.socket_, static_cast<std::uintptr_t>(kNoSocket))) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  // Assigning an object to itself would otherwise close the socket it should keep.
  if (this != &other) {
    close();
    socket_ = std::exchange(other.socket_, static_cast<std::uintptr_t>(kNoSocket));
  }
  return *this;
}

void Connection::close() {
  if (connected()) closeNative(native(socket_));
  // Forgetting the handle makes a second close harmless; the system may already have given the
  // same number to another socket.
  socket_ = static_cast<std::uintptr_t>(kNoSocket);
}

bool Connection::connected() const {
  // Tells whether a socket is held, not whether the peer is still there: the peer closing its side
  // does not change it.
  return native(socket_) != kNoSocket;
}

bool Connection::send(std::string_view bytes) {
  while (connected() && !bytes.empty()) {
    // One call gets at most 1 MiB, so the size fits the int that Winsock takes. The system may
    // accept less, and the loop goes on from there; 2.5 MiB needs at least three calls.
    const auto size = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
    const auto n = ::send(native(socket_), bytes.data(), size, kSendFlags);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return connected();
}

Connection::Received Connection::receiveUntilEnded() {
  Received received{Ending::silent, {}};
  if (!connected()) return received;
  char chunk[65536];
  for (;;) {
    const auto n = recv(native(socket_), chunk, static_cast<int>(sizeof chunk), 0);
    // Zero bytes mean the peer closed in order. An error is a reset or, like the timeout, counted
    // as silent; the bytes received before it are kept either way.
    if (n == 0) {
      received.ending = Ending::inOrder;
      return received;
    }
    if (n < 0) {
      received.ending = lastReceiveWasReset() ? Ending::reset : Ending::silent;
      return received;
    }
    received.bytes.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> Connection::receiveToEnd() {
  Received received = receiveUntilEnded();
  // Bytes that came before a reset or a silence are dropped, so a truncated reply is not taken for
  // a whole one.
  if (received.ending != Ending::inOrder) return std::nullopt;
  return std::move(received.bytes);
}

HttpResult httpRequest(int port, const std::string& method, const std::string& target,
                       const std::string& body, const std::string& extraHeaders) {
  Connection connection(port);
  std::string request = method + " " + target + " HTTP/1.1\r\n";
  // Looks for the header in any letter case, so a test can send its own Host line without a second
  // one being added.
  if (lower(extraHeaders).find("host:") == std::string::npos) {
    request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  }
  request += extraHeaders + "Connection: close\r\n";
  // A POST with an empty body still says "Content-Length: 0", so the server knows that no body
  // follows.
  if (!body.empty() || method == "POST") {
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n" + body;
  if (!connection.send(request)) return {};
  const std::optional<std::string> reply = connection.receiveToEnd();
  return reply ? parseReply(*reply) : HttpResult{};
}

bool portAccepts(int port) {
  // The connection is closed at once, so the listener sees a client that sends nothing.
  return Connection(port).connected();
}

std::optional<bool> portAcceptsIPv6(int port) {
  const NativeSocket s = newSocket(AF_INET6);
  // Failing to create the socket is taken as no IPv6 on this system, which differs from false,
  // where the connection was tried and not accepted.
  if (s == kNoSocket) return std::nullopt;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(static_cast<std::uint16_t>(port));
  address.sin6_addr.s6_addr[15] = 1;  // ::1
  const bool accepted =
      connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  closeNative(s);
  return accepted;
}

int freePort() {
  static std::atomic<int> next{0};
  for (;;) {
    // Each process id maps to a block of 16 ports between 20000 and 51999: id 4321 gives 321 * 16
    // + 20000, so ports 25136 to 25151. The counter moves on with each try, so consecutive calls
    // offer different ports and a busy one is skipped.
    const int port = 20000 + static_cast<int>(processId() % 2000) * 16 + (next++ % 16);
    const BoundProbe probe;
#ifndef _WIN32
    // Lets the probe bind over connections of an earlier test still in TIME_WAIT, as the server
    // does. On Windows the option would let it bind over a live listener too.
    const int yes = 1;
    setsockopt(probe.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
#endif
    const sockaddr_in address = loopback(port);
    if (bind(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
      // The probe closes its socket on return, which leaves the port free for the server under
      // test.
      return port;
    }
  }
}

}  // namespace forgeloom::e2e
