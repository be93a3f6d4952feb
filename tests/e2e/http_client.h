#pragma once
// A few lines of HTTP/1.1 over a plain loopback socket, for the dashboard's end-to-end tests
// (BSD sockets on POSIX, Winsock on Windows).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace forgeloom::e2e {

struct HttpResult {
  int status = 0;                              // 0 when the connection failed
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string header(const std::string& lowerName) const {
    const auto found = headers.find(lowerName);
    return found == headers.end() ? std::string() : found->second;
  }
};

// One TCP connection to 127.0.0.1, closed when the object goes.
class Connection {
 public:
  explicit Connection(int port);
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const;
  // Sends all the bytes; false when the connection failed.
  bool send(std::string_view bytes);
  // Everything the peer sends until it ends the connection in order; nothing when the connection
  // is reset or stays silent for a minute, so a hung server fails a test instead of freezing it.
  std::optional<std::string> receiveToEnd();

  // How the peer ended the connection. A server that cuts off a client which is still sending
  // may find bytes it never read, and then the system resets the connection instead of closing
  // it in order: both end it, and only silence means the server kept it.
  enum class Ending { inOrder, reset, silent };
  struct Received {
    Ending ending;
    std::string bytes;  // what came before the end
  };
  // Everything the peer sends until the connection ends, and how it ended; `silent` when the
  // connection failed or nothing came for a minute.
  Received receiveUntilEnded();

 private:
  void close();

  std::uintptr_t socket_;  // an int descriptor on POSIX, a SOCKET on Windows
};

// Sends one request with "Connection: close" and reads the reply to the end. `extraHeaders` are
// whole header lines, each ending in "\r\n"; without a Host line, "127.0.0.1:<port>" is sent.
HttpResult httpRequest(int port, const std::string& method, const std::string& target,
                       const std::string& body = "", const std::string& extraHeaders = "");

// Whether a listener accepts on the port.
bool portAccepts(int port);
// Whether a listener accepts on the port of the IPv6 loopback address ::1; nothing when this
// system has no IPv6.
std::optional<bool> portAcceptsIPv6(int port);

// A port on which nothing listens right now, from a range of this test process's own.
int freePort();

}  // namespace forgeloom::e2e
