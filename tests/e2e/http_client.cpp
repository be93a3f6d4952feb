#include "e2e/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>

namespace forgeloom::e2e {
namespace {

struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) close(fd);
  }
};

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool connectTo(Socket& s, int port) {
  s.fd = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = loopback(port);
  return s.fd >= 0 &&
         connect(s.fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

HttpResult httpRequest(int port, const std::string& method, const std::string& target,
                       const std::string& body, const std::string& extraHeaders) {
  HttpResult result;
  Socket s;
  if (!connectTo(s, port)) return result;
  std::string request = method + " " + target + " HTTP/1.1\r\n";
  if (lower(extraHeaders).find("host:") == std::string::npos) {
    request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  }
  request += extraHeaders + "Connection: close\r\n";
  if (!body.empty() || method == "POST") {
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n" + body;
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = send(s.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return result;
    sent += static_cast<std::size_t>(n);
  }
  std::string reply;
  char chunk[65536];
  for (ssize_t n; (n = recv(s.fd, chunk, sizeof(chunk), 0)) > 0;) {
    reply.append(chunk, static_cast<std::size_t>(n));
  }
  const std::size_t headerEnd = reply.find("\r\n\r\n");
  if (reply.rfind("HTTP/1.1 ", 0) != 0 || headerEnd == std::string::npos) return result;
  result.status = std::stoi(reply.substr(9, 3));
  std::size_t line = reply.find("\r\n") + 2;
  while (line < headerEnd) {
    const std::size_t end = reply.find("\r\n", line);
    const std::string header = reply.substr(line, end - line);
    const std::size_t colon = header.find(':');
    result.headers[lower(header.substr(0, colon))] = header.substr(colon + 2);
    line = end + 2;
  }
  result.body = reply.substr(headerEnd + 4);
  return result;
}

bool portAccepts(int port) {
  Socket s;
  return connectTo(s, port);
}

int freePort() {
  static std::atomic<int> next{0};
  for (;;) {
    const int port = 20000 + (getpid() % 2000) * 16 + (next++ % 16);
    Socket s;
    s.fd = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    const sockaddr_in address = loopback(port);
    if (bind(s.fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return port;
  }
}

}  // namespace forgeloom::e2e
