// Arbitrary bytes sent to the dashboard's real HTTP server. The server runs once, on loopback,
// on a thread of its own, over a dashboard in a scratch folder with no chain program on PATH.
// Each input is cut at every 0xFE byte into chunks that go out as separate writes on one
// connection; then the client half-closes and reads to the end. The server must answer or close
// within a generous bound, every reply must be a well-formed response with a status the server
// defines, the connection must be released, and a plain status request must still be answered.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dashboard/dashboard.h"
#include "dashboard/routes.h"
#include "fuzz_support.h"
#include "http/server.h"

namespace {

using namespace forgeloom;
using fuzz::check;
using Clock = std::chrono::steady_clock;

constexpr char kChunkSeparator = '\xFE';
// Far beyond what a half-closed connection needs (the server has all it will ever get), and
// with the release bound below within the fuzzer's usual -timeout=10, so a breach names itself.
constexpr std::chrono::seconds kReplyBound{6};
constexpr std::chrono::seconds kReleaseBound{3};

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A blocking connect that a signal interrupts (libFuzzer's timeout alarm comes every second)
// goes on in the background: wait for it to finish rather than count it a failure.
bool finishInterruptedConnect(int fd) {
  pollfd wanted{fd, POLLOUT, 0};
  int ready = 0;
  do {
    ready = ::poll(&wanted, 1, 10'000);
  } while (ready < 0 && errno == EINTR);
  int error = 0;
  socklen_t length = sizeof error;
  if (ready <= 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
  errno = error;
  return error == 0;
}

std::unique_ptr<Socket> connectTo(int port) {
  auto s = std::make_unique<Socket>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = loopback(port);
  if (s->fd() < 0) return nullptr;
  if (::connect(s->fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
      !(errno == EINTR && finishInterruptedConnect(s->fd()))) {
    return nullptr;
  }
  const int yes = 1;
  ::setsockopt(s->fd(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  return s;
}

// A loopback port that was free a moment ago.
int unusedPort() {
  const Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  check(::bind(s.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&address), &length) == 0,
        "a loopback port can be found");
  return ntohs(address.sin_port);
}

// Sockets open in this process (the server's and the client's): pipes and files come and go
// with the fuzzer's own work, such as starting its symbolizer.
std::size_t openSockets() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    count += std::filesystem::read_symlink(entry.path(), ignored).string().rfind("socket:", 0) == 0;
  }
  return count;
}

struct Exchange {
  std::string reply;
  bool ended = false;  // end of stream or reset seen within the bound
  bool reset = false;
};

// Sends the chunks one write each, half-closes, and reads until the server closes. Reading goes
// on while sending, so a server that answers early never waits on a full buffer.
Exchange sendAndRead(const Socket& s, const std::vector<std::string_view>& chunks) {
  Exchange result;
  ::fcntl(s.fd(), F_SETFL, ::fcntl(s.fd(), F_GETFL) | O_NONBLOCK);
  std::size_t chunk = 0;
  std::size_t sent = 0;
  bool writing = true;
  const Clock::time_point until = Clock::now() + kReplyBound;
  while (Clock::now() < until) {
    while (writing && chunk < chunks.size() && sent == chunks[chunk].size()) {
      ++chunk;
      sent = 0;
    }
    if (writing && chunk == chunks.size()) {
      ::shutdown(s.fd(), SHUT_WR);
      writing = false;
    }
    pollfd wanted{s.fd(), static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (::poll(&wanted, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
    if (writing && (wanted.revents & POLLOUT)) {
      const std::string_view rest = chunks[chunk].substr(sent);
      const ssize_t n = ::send(s.fd(), rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (errno != EAGAIN && errno != EINTR) {
        writing = false;  // the server has closed its side; what it said is still to be read
      }
    }
    if (wanted.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[65536];
      const ssize_t n = ::recv(s.fd(), buffer, sizeof buffer, 0);
      if (n > 0) {
        result.reply.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        result.ended = true;
        result.reset = n < 0;
        return result;
      }
    }
  }
  return result;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The statuses the server and its routes give; a settings save cannot fail in the scratch folder.
// 100 is the interim reply to "Expect: 100-continue".
bool knownStatus(int status) {
  for (const int known : {100, 200, 400, 403, 404, 405, 413, 431}) {
    if (status == known) return true;
  }
  return false;
}

// One response at the front of text: "HTTP/1.0" or "HTTP/1.1", a three-digit status and a
// reason, headers, and as many body bytes as its Content-Length says (an interim 1xx response
// has no body). Gives the length of the response, or 0 when it is malformed.
std::size_t responseLength(std::string_view text, int& status) {
  const std::size_t headerEnd = text.find("\r\n\r\n");
  if (headerEnd == std::string_view::npos || text.size() < 13) return 0;
  if (text.substr(0, 7) != "HTTP/1." || (text[7] != '0' && text[7] != '1') || text[8] != ' ' ||
      !isDigit(text[9]) || !isDigit(text[10]) || !isDigit(text[11]) || text[12] != ' ') {
    return 0;
  }
  status = (text[9] - '0') * 100 + (text[10] - '0') * 10 + (text[11] - '0');
  if (status < 200) return headerEnd + 4;
  const std::string_view header = text.substr(0, headerEnd + 2);
  constexpr std::string_view kLengthField = "\r\nContent-Length: ";
  const std::size_t field = header.find(kLengthField);
  if (field == std::string_view::npos) return 0;
  std::size_t length = 0;
  for (std::size_t i = field + kLengthField.size(); i < header.size() && isDigit(header[i]); ++i) {
    length = length * 10 + static_cast<std::size_t>(header[i] - '0');
  }
  const std::size_t total = headerEnd + 4 + length;
  return total <= text.size() ? total : 0;
}

// A reply to HEAD declares its body's length but carries no body. Where the input holds a HEAD
// request, a well-formed header followed straight away by the next reply, or by nothing, is such
// a reply.
std::size_t headReplyLength(std::string_view text, int& status) {
  const std::size_t headerEnd = text.find("\r\n\r\n");
  if (headerEnd == std::string_view::npos) return 0;
  const std::string_view after = text.substr(headerEnd + 4);
  if (!after.empty() && after.substr(0, 7) != "HTTP/1.") return 0;
  // The header alone, with as many bytes behind it as it declares, must read as a response.
  std::string declared(text.substr(0, headerEnd + 4));
  declared.append(1u << 20, ' ');
  return responseLength(declared, status) > 0 ? headerEnd + 4 : 0;
}

void checkReplies(const Exchange& exchanged, bool inputHasHead) {
  std::string_view rest = exchanged.reply;
  while (!rest.empty()) {
    int status = 0;
    std::size_t length = responseLength(rest, status);
    if (inputHasHead) {
      const bool nextIsReply =
          length > 0 && (length == rest.size() || rest.substr(length, 7) == "HTTP/1.");
      if (!nextIsReply) {
        if (const std::size_t head = headReplyLength(rest, status); head > 0) length = head;
      }
    }
    // A reset may cut the last response short; anything else must be whole.
    if (length == 0 && exchanged.reset) {
      check(std::string_view("HTTP/").substr(0, rest.size()) == rest.substr(0, 5),
            "a reply cut short by a reset begins as a response");
      return;
    }
    check(length > 0, "every reply is a well-formed response");
    check(knownStatus(status), "every reply has a status the server defines");
    rest.remove_prefix(length);
  }
}

// The dashboard and its server in a folder of their own, started once for the whole run.
class ServerUnderTest {
 public:
  explicit ServerUnderTest(const std::filesystem::path& folder) {
    std::filesystem::create_directory(folder / "bin");
    ::setenv("PATH", (folder / "bin").c_str(), 1);
    Hardware hw;
    hw.OS = "linux";
    DashboardSetup setup;
    setup.worker = "validator";
    setup.home = folder.string();
    dashboard_ = newDashboardWith(std::move(hw), std::move(setup));
    for (int tries = 0; tries < 20 && port_ == 0; ++tries) start(unusedPort());
    check(port_ != 0, "the server listens");
  }

  int port() const { return port_; }

 private:
  void start(int port) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread([d = dashboard_.get(), port, ended] {
      (void)serveHTTP([&](const ListenAddress& at) { return mux(*d, at.host); },
                      "127.0.0.1:" + std::to_string(port));
      ended->store(true);
    }).detach();
    const Clock::time_point until = Clock::now() + std::chrono::seconds(30);
    while (!ended->load() && Clock::now() < until) {
      if (connectTo(port)) {
        port_ = port;
        return;
      }
      std::this_thread::yield();
    }
  }

  std::unique_ptr<dashboard> dashboard_;
  int port_ = 0;
};

std::filesystem::path scratch;

ServerUnderTest& server() {
  // Never destroyed: the server thread serves until the process ends and must not see its
  // dashboard go first.
  static ServerUnderTest& running = *new ServerUnderTest(scratch);
  return running;
}

std::vector<std::string_view> chunksOf(std::string_view input) {
  std::vector<std::string_view> chunks;
  for (;;) {
    const std::size_t cut = input.find(kChunkSeparator);
    chunks.push_back(input.substr(0, cut));
    if (cut == std::string_view::npos) return chunks;
    input.remove_prefix(cut + 1);
  }
}

void checkStillServing(int port) {
  const std::unique_ptr<Socket> s = connectTo(port);
  check(s != nullptr, "the server still accepts");
  const std::string request =
      "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  const Exchange exchanged = sendAndRead(*s, {request});
  check(exchanged.ended && !exchanged.reset, "a status request is answered and closed");
  check(exchanged.reply.rfind("HTTP/1.1 200 OK\r\n", 0) == 0, "a status request answers 200");
  check(exchanged.reply.find("\r\n\r\n{\n  \"running\": ") != std::string::npos,
        "a status request answers the status");
}

// Every connection of an input is closed on both ends once it has been answered; sessions
// that linger would pile up over a long run. Their closing may trail the reply a little.
void checkConnectionsReleased(std::size_t baseline) {
  const Clock::time_point until = Clock::now() + kReleaseBound;
  while (openSockets() > baseline) {
    check(Clock::now() < until, "the server releases every finished connection");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

// The dashboard keeps its settings and energy files in the working directory.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  scratch = fuzz::enterScratchFolder(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ServerUnderTest& running = server();
  static const std::size_t baseline = [&] {
    checkStillServing(running.port());
    return openSockets();
  }();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  {
    const std::unique_ptr<Socket> s = connectTo(running.port());
    check(s != nullptr, "the server accepts");
    const Exchange exchanged = sendAndRead(*s, chunksOf(input));
    check(exchanged.ended, "the server answers or closes within the bound");
    checkReplies(exchanged, input.find("HEAD") != std::string_view::npos);
  }
  checkStillServing(running.port());
  checkConnectionsReleased(baseline);
  return 0;
}
