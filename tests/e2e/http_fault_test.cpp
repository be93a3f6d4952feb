// `forgeloom serve` fed malformed and hostile HTTP over raw loopback sockets: every request gets
// a well-formed reply with the status the server gives for it, or a closed connection, and the
// server keeps serving throughout.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "e2e/harness.h"
#include "e2e/http_client.h"

namespace forgeloom::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// What one exchange brought back. Several responses may stand back to back in bytes, and
// responsesOf splits them. When ended is false, the time ran out or the connection was never made,
// and bytes holds whatever had come in by then.
struct RawReply {
  std::string bytes;
  bool ended = false;  // the server closed (or reset) the connection within the bound
};

// One TCP connection to the loopback server, carrying the bytes exactly as given, malformed ones
// included. It is meant for one exchange, since that half-closes the connection after the last
// write.
class RawSocket {
 public:
  // A failed socket or connect is not reported here. It leaves connected_ false, so exchange
  // returns an empty reply with ended false, and the caller's check of ended fails.
  explicit RawSocket(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The connect runs while the descriptor still blocks, so its result is final here; exchange
    // makes it non-blocking only later.
    connected_ = fd_ >= 0 &&
                 ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const int yes = 1;
    // Without TCP_NODELAY the kernel may hold back small writes and merge them, and the one-byte
    // case would reach the server in larger pieces.
    if (connected_) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  }
  // The destructor closes fd_, so a copy would close the same descriptor a second time.
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;
  ~RawSocket() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Sends each piece as its own write, then half-closes and reads until the server closes.
  // Reading goes on while writing, so a server that answers and closes early is heard.
  RawReply exchange(const std::vector<std::string>& writes) {
    RawReply reply;
    // Returning before any poll keeps a failed connection from using up the 30 seconds.
    if (!connected_) return reply;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    // piece and sent mark the next byte to send: with piece 1 and sent 5, writes[0] is gone and so
    // are the first five bytes of writes[1].
    std::size_t piece = 0;
    std::size_t sent = 0;
    bool writing = true;
    // The bound covers the whole exchange, not each read, so a server that trickles bytes cannot
    // stretch it.
    const Clock::time_point until = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < until) {
      // A loop rather than a single test, so that empty pieces are stepped over too: a send of no
      // bytes returns 0 and would be taken for a failure. It also keeps writes[piece] in range for
      // the send below.
      while (writing && piece < writes.size() && sent == writes[piece].size()) {
        ++piece;
        sent = 0;
      }
      // The half-close tells the server that no more request bytes will come, while its reply can
      // still be read. The cases with a cut-off header or a short body depend on it, as the server
      // would otherwise go on waiting for the rest.
      if (writing && piece == writes.size()) {
        ::shutdown(fd_, SHUT_WR);
        writing = false;
      }
      // POLLOUT is asked for only while there is something to send. An idle socket is nearly
      // always writable, so asking for it later would make poll return at once and the loop spin.
      pollfd wanted{fd_, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
      // A timeout and an interrupted poll both go back to the check of the deadline, which is thus
      // looked at about every 100 ms even when nothing arrives.
      if (::poll(&wanted, 1, 100) <= 0) continue;
      if (writing && (wanted.revents & POLLOUT)) {
        const std::string& bytes = writes[piece];
        // On the non-blocking socket a large piece, such as the 10 MB body, goes out in parts. A
        // blocking send could sit waiting for the server to read while the server's early refusal
        // goes unread. MSG_NOSIGNAL turns a write to a closed connection into an error instead of
        // a SIGPIPE that would end the test program.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
          sent += static_cast<std::size_t>(n);
        } else if (errno != EAGAIN && errno != EINTR) {
          writing = false;  // refused and closed; the reply is still to be read
        }
      }
      // poll reports POLLHUP and POLLERR without being asked. They lead to recv as well, which
      // tells whether data, an orderly close or an error is waiting.
      if (wanted.revents & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[65536];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) {
          reply.bytes.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          // A reset counts as a close just as end of stream does: a server that refuses a request
          // and closes with part of it unread can cause one.
          reply.ended = true;
          return reply;
        }
      }
    }
    return reply;
  }

 private:
  // Owned by this object; -1 when the socket could not be made, which the destructor checks before
  // closing.
  int fd_;
  bool connected_ = false;
};

// header runs from the status line through the blank line, so a search for a field between two
// line breaks finds the last field too. The body is not kept.
struct Response {
  int status = -1;  // -1: not a well-formed response
  std::string header;
};

// The responses in bytes, in order, each stepped over by its Content-Length; an interim (1xx)
// response has no body. A response that is not well formed ends the list with status -1.
std::vector<Response> responsesOf(std::string_view bytes) {
  std::vector<Response> responses;
  // Every byte must belong to some response, so stray bytes after the last one add a -1. Empty
  // input gives an empty list, the outcome for a connection closed without a reply.
  while (!bytes.empty()) {
    const std::size_t headerEnd = bytes.find("\r\n\r\n");
    // The fixed layout puts the status at 9 to 11 and a space at 12, as in "HTTP/1.1 404 Not
    // Found". The size is tested before bytes[12] is read.
    if (bytes.rfind("HTTP/1.1 ", 0) != 0 || headerEnd == std::string_view::npos ||
        bytes.size() < 13 || bytes[12] != ' ') {
      responses.push_back({});
      return responses;
    }
    const int status = std::atoi(std::string(bytes.substr(9, 3)).c_str());
    const std::string_view header = bytes.substr(0, headerEnd + 4);
    std::size_t bodyBytes = 0;
    // A reply to HEAD would be misread here, because it declares a length without sending a body;
    // the HEAD test therefore splits its replies by hand.
    if (status >= 200) {
      // The leading line break ties the match to the start of a field, so a longer name that ends
      // in Content-Length does not match. The spelling must agree in case.
      const std::size_t length = header.find("\r\nContent-Length: ");
      if (length == std::string_view::npos) {
        responses.push_back({});
        return responses;
      }
      // 18 is the length of the text searched for, line break and space included. Twenty
      // characters hold the longest 64-bit number, and strtoull stops at the carriage return after
      // a shorter one.
      bodyBytes = std::strtoull(std::string(header.substr(length + 18, 20)).c_str(), nullptr, 10);
    }
    // A body cut short counts as malformed: with headerEnd at 100 and a length of 50, at least 154
    // bytes must be there.
    if (headerEnd + 4 + bodyBytes > bytes.size()) {
      responses.push_back({});
      return responses;
    }
    // The header is copied because the view points into the caller's bytes, which the Response may
    // outlive.
    responses.push_back({status, std::string(header)});
    bytes.remove_prefix(headerEnd + 4 + bodyBytes);
  }
  return responses;
}

// Reduces the replies to a list that compares as a whole, so one reply too many fails a case as
// surely as a wrong status.
std::vector<int> statusesOf(const std::vector<Response>& responses) {
  std::vector<int> statuses;
  for (const Response& r : responses) statuses.push_back(r.status);
  return statuses;
}

std::string repeated(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The size line of a chunk is hexadecimal: the 20 bytes of settingsBody are announced as "14".
std::string hex(std::size_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%zx", n);
  return text;
}

// exchange sends each string by itself, so a request of n bytes becomes n sends.
std::vector<std::string> oneByteWrites(const std::string& request) {
  std::vector<std::string> writes;
  for (const char c : request) writes.emplace_back(1, c);
  return writes;
}

// Ends its own line only, so more header lines can follow; each request adds the blank line
// itself.
constexpr const char* kHost = "Host: 127.0.0.1\r\n";
constexpr std::size_t kMiB = std::size_t{1} << 20;

class HttpFault : public ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    port_ = freePort();
    server_ = start(
        {"serve", "-http", "127.0.0.1:" + std::to_string(port_), "-home", "H", "-worker", "w"});
    // The printed address does not prove that connections are accepted, so the port is tried as
    // well before a test begins.
    ASSERT_TRUE(server_->waitForOutContaining("forgeloom GUI v2: http://127.0.0.1:"));
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (!portAccepts(port_)) {
      // A fatal failure in SetUp makes GoogleTest skip the test body, so no case runs against a
      // server that is not there.
      ASSERT_LT(Clock::now(), until) << "the dashboard never listened";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  int port_ = 0;
  std::unique_ptr<Running> server_;
};

// All cases share one server but each has its own connection, so harm done by one request shows in
// the check after it.
TEST_F(HttpFault, MalformedRequestsGetAStatusOrAClosedConnection) {
  // A valid request placed behind ambiguous ones. Had the server read on after its refusal, a 200
  // would follow the 400 and the case would fail.
  const std::string status = std::string("GET /api/status HTTP/1.1\r\n") + kHost + "\r\n";
  const std::string settingsBody = R"({"poll_seconds": 30})";
  // Stops before the blank line, so that each case can add its own framing headers.
  const std::string postSettings = std::string("POST /api/settings HTTP/1.1\r\n") + kHost;
  struct Case {
    std::string name;
    // Pieces with a NUL are built with an explicit length, such as 27 or 14, because a string made
    // from a plain literal would stop at the NUL.
    std::vector<std::string> writes;
    // The responses, in order; empty when the server closes without one.
    std::vector<std::vector<int>> statuses;
  };
  // The outer braces list acceptable outcomes, the inner ones the statuses of one outcome: {{400}}
  // is one refusal, {{}} a close without a reply, {{200, 200, 404}} three replies in order. A
  // filler line is 13 bytes, so 40,000 of them make 520,000 bytes, while 2 * kMiB / 13 gives
  // 161,319 lines, 5 bytes short of 2 MiB.
  const std::vector<Case> cases{
      {"garbage request line", {"\x01\x02 garbage\r\n\r\n"}, {{400}}},
      {"request line without version",
       {std::string("GET /api/status\r\n") + kHost + "\r\n"},
       {{400}}},
      {"HTTP/0.9 request", {"GET /\r\n"}, {{400}}},
      {"lower-case version", {std::string("GET / http/1.1\r\n") + kHost + "\r\n"}, {{400}}},
      {"header cut off, then close", {"GET /api/status HTTP/1.1\r\nHo"}, {{400}}},
      {"header line over 1 MiB",
       {std::string("GET /api/status HTTP/1.1\r\n") + kHost +
        "X-Big: " + std::string(kMiB + 1, 'a') + "\r\n\r\n"},
       {{431}}},
      {"header value just under 64 KiB",
       {std::string("GET /api/status HTTP/1.1\r\n") + kHost + "X-Big: " + std::string(65000, 'a') +
        "\r\n\r\n"},
       {{200}}},
      {"header value of 100 KiB",
       {std::string("GET /api/status HTTP/1.1\r\n") + kHost +
        "X-Big: " + std::string(100 * 1024, 'a') + "\r\n\r\n"},
       {{431}}},
      {"header value of 1 MiB less a little",
       {std::string("GET /api/status HTTP/1.1\r\n") + kHost +
        "X-Big: " + std::string(kMiB - 100, 'a') + "\r\n\r\n"},
       {{431}}},
      {"header name of 100 KiB",
       {std::string("GET /api/status HTTP/1.1\r\n") + kHost + std::string(100 * 1024, 'X') +
        ": 1\r\n\r\n"},
       {{431}}},
      // What a browser sends once a page on another port of 127.0.0.1 has set it cookies.
      {"twenty cookies of 4,000 bytes",
       {std::string("GET / HTTP/1.1\r\n") + kHost +
        "Cookie: " + repeated("c=" + std::string(3998, 'v') + "; ", 20) + "\r\n\r\n"},
       {{431}}},
      {"chunked trailer field of 100 KiB",
       {postSettings + "Transfer-Encoding: chunked\r\n\r\n" + hex(settingsBody.size()) + "\r\n" +
        settingsBody + "\r\n0\r\nX-Trailer: " + std::string(100 * 1024, 'a') + "\r\n\r\n"},
       {{431}}},
      {"chunked trailer of 2 MiB",
       {postSettings + "Transfer-Encoding: chunked\r\n\r\n" + hex(settingsBody.size()) + "\r\n" +
        settingsBody + "\r\n0\r\n" + repeated("X-Filler: 1\r\n", 2 * kMiB / 13) + "\r\n"},
       {{431}}},
      {"forty thousand header lines",
       {std::string("GET /api/status HTTP/1.1\r\n") + kHost + repeated("X-Filler: 1\r\n", 40000) +
        "\r\n"},
       {{200}}},
      {"header lines of 2 MiB in all",
       {std::string("GET /api/status HTTP/1.1\r\n") + kHost +
        repeated("X-Filler: 1\r\n", 2 * kMiB / 13) + "\r\n"},
       {{431}}},
      {"Content-Length not a number", {postSettings + "Content-Length: abc\r\n\r\n{}"}, {{400}}},
      {"Content-Length negative", {postSettings + "Content-Length: -1\r\n\r\n{}"}, {{400}}},
      {"two Content-Lengths that differ",
       {postSettings + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}"},
       {{400}}},
      {"Content-Length and chunked",
       {postSettings + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
       {{400}}},
      // Ambiguous requests are refused, and the connection with them: the request behind is
      // never answered.
      {"two Host headers",
       {std::string("GET /api/status HTTP/1.1\r\n") + kHost + "Host: evil.example\r\n\r\n" +
        status},
       {{400}}},
      {"two Origin headers",
       {std::string("POST /api/run/stop HTTP/1.1\r\n") + kHost + "Origin: http://127.0.0.1\r\n" +
        "Origin: http://evil.example\r\nContent-Length: 0\r\n\r\n" + status},
       {{400}}},
      {"transfer coding xchunked, a request as its body",
       {postSettings + "Transfer-Encoding: xchunked\r\n\r\n" + status},
       {{400}}},
      {"transfer codings gzip, chunked",
       {postSettings + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" + status},
       {{400}}},
      {"two Transfer-Encoding headers",
       {postSettings + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
        status},
       {{400}}},
      {"chunked on HTTP/1.0",
       {std::string("POST /api/settings HTTP/1.0\r\n") + kHost +
        "Transfer-Encoding: chunked\r\n\r\n" + hex(settingsBody.size()) + "\r\n" + settingsBody +
        "\r\n0\r\n\r\n"},
       {{400}}},
      {"a second Host header in the trailer",
       {postSettings + "Transfer-Encoding: chunked\r\n\r\n" + hex(settingsBody.size()) + "\r\n" +
        settingsBody + "\r\n0\r\nHost: evil.example\r\n\r\n" + status},
       {{400}}},
      {"transfer coding Chunked in capitals",
       {postSettings + "Transfer-Encoding: Chunked\r\n\r\n" + hex(settingsBody.size()) + "\r\n" +
        settingsBody + "\r\n0\r\n\r\n"},
       {{200}}},
      {"chunk size not hexadecimal",
       {postSettings + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n"},
       {{}}},
      {"chunk size past the body limit",
       {postSettings + "Transfer-Encoding: chunked\r\n\r\nffffffffffff\r\n{}"},
       {{413}}},
      {"body shorter than Content-Length, then close",
       {postSettings + "Content-Length: 100\r\n\r\n{\"poll_seconds\""},
       {{}}},
      {"NUL in the target",
       {std::string("GET /api/\0status HTTP/1.1\r\n", 27) + kHost + "\r\n"},
       {{400}}},
      {"NUL in a header value",
       {std::string("GET /api/status HTTP/1.1\r\n") + kHost +
        std::string("X-Nul: a\0b\r\n\r\n", 14)},
       {{400}}},
      {"non-UTF-8 bytes in the target",
       {std::string("GET /\xff\xfe\xc3 HTTP/1.1\r\n") + kHost + "\r\n"},
       {{404}}},
      {"non-UTF-8 bytes in a header value",
       {std::string("GET /api/status HTTP/1.1\r\n") + kHost + "X-Odd: \xff\xfe\xc3\r\n\r\n"},
       {{200}}},
      {"absolute-URI target",
       {"GET http://127.0.0.1:" + std::to_string(port_) + "/api/status?x=1 HTTP/1.1\r\n" + kHost +
        "\r\n"},
       {{200}}},
      {"absolute-URI target without a path",
       {"GET http://127.0.0.1:" + std::to_string(port_) + " HTTP/1.1\r\n" + kHost + "\r\n"},
       {{404}}},
      {"target of 100 KiB",
       {"GET /" + std::string(100 * 1024, 'a') + " HTTP/1.1\r\n" + kHost + "\r\n"},
       {{404}}},
      {"target over 1 MiB",
       {"GET /" + std::string(kMiB, 'a') + " HTTP/1.1\r\n" + kHost + "\r\n"},
       {{431}}},
      {"pipelined requests",
       {status + std::string("GET /api/settings HTTP/1.1\r\n") + kHost + "\r\n" +
        "GET /nope HTTP/1.1\r\n" + kHost + "\r\n"},
       {{200, 200, 404}}},
      {"request in one-byte writes", oneByteWrites(status), {{200}}},
      {"Expect: 100-continue",
       {postSettings + "Expect: 100-continue\r\nContent-Length: " +
            std::to_string(settingsBody.size()) + "\r\n\r\n",
        settingsBody},
       {{100, 200}}},
      {"unknown method on a route for any method",
       {std::string("BREW /api/status HTTP/1.1\r\n") + kHost + "\r\n"},
       {{200}}},
      {"unknown method on the settings route",
       {std::string("BREW /api/settings HTTP/1.1\r\n") + kHost + "\r\n"},
       {{405}}},
      // Refused from the declared length, before any of the body is read.
      {"settings body of 10 MB",
       {postSettings + "Content-Length: " + std::to_string(10 * 1000 * 1000) + "\r\n\r\n",
        std::string(10 * 1000 * 1000, ' ')},
       {{413}}},
      {"chunked settings body of 10 MB",
       {postSettings + "Transfer-Encoding: chunked\r\n\r\n",
        repeated(std::string("100000\r\n") + std::string(0x100000, ' ') + "\r\n", 10) +
            "0\r\n\r\n"},
       {{413}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawSocket s(port_);
    const RawReply reply = s.exchange(c.writes);
    // Not fatal, so whatever did arrive is still compared and shown, and the remaining cases still
    // run.
    EXPECT_TRUE(reply.ended) << "no close within the bound";
    const std::vector<Response> responses = responsesOf(reply.bytes);
    const std::vector<int> statuses = statusesOf(responses);
    // Whole lists are compared, so number and order both count: {400, 200} does not match {{400}}.
    EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), statuses), c.statuses.end())
        << "statuses: " << ::testing::PrintToString(statuses)
        << "\nreply: " << reply.bytes.substr(0, 200);
    // Refusals too may not be shown in another site's frame.
    for (const Response& r : responses) {
      // Passes over the interim 100, which is not held to these headers, and a malformed -1, which
      // has already failed the comparison above.
      if (r.status < 200) continue;
      EXPECT_NE(r.header.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos) << r.header;
      EXPECT_NE(r.header.find("\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"),
                std::string::npos)
          << r.header;
    }
    // No request, however bad, ends serving.
    ASSERT_EQ(httpRequest(port_, "GET", "/api/status").status, 200)
        << "the server stopped answering";
  }

  // No case is meant to start the loop, so a status other than not running would mean that a
  // refused or odd request had taken effect.
  const HttpResult after = httpRequest(port_, "GET", "/api/status");
  EXPECT_EQ(after.status, 200);
  EXPECT_NE(after.body.find("\"running\": false"), std::string::npos) << after.body;
  // Still running until asked to stop: it ends by the request, not by a crash before it.
  EXPECT_EQ(server_->stop().exitStatus, kStoppedStatus);
}

// A reply to HEAD declares the body's length but sends no body, so the next reply on the same
// connection starts right after its header.
TEST_F(HttpFault, HeadReplyCarriesTheLengthButNoBody) {
  RawSocket s(port_);
  // Both requests go out in one write, and the second asks for the close, so the GET reply is the
  // last thing on the connection.
  const RawReply reply =
      s.exchange({std::string("HEAD /api/status HTTP/1.1\r\n") + kHost + "\r\n" +
                  "GET /api/status HTTP/1.1\r\n" + kHost + "Connection: close\r\n\r\n"});
  ASSERT_TRUE(reply.ended);
  const std::size_t headEnd = reply.bytes.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos);
  const std::string head = reply.bytes.substr(0, headEnd + 4);
  const std::string rest = reply.bytes.substr(headEnd + 4);
  EXPECT_EQ(head.rfind("HTTP/1.1 200 ", 0), 0u) << head;
  // Had the HEAD reply carried a body, rest would begin with that body instead of a status line.
  // This is fatal because the body length below is measured from this reply.
  ASSERT_EQ(rest.rfind("HTTP/1.1 200 ", 0), 0u) << rest.substr(0, 200);
  const std::size_t getEnd = rest.find("\r\n\r\n");
  ASSERT_NE(getEnd, std::string::npos);
  // Everything after the header is taken as the body, which holds because no reply follows and the
  // connection has ended.
  const std::string getBody = rest.substr(getEnd + 4);
  // The GET body serves as the measure, so the comparison counts on the status text having the
  // same length for both requests.
  EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(getBody.size()) + "\r\n"),
            std::string::npos)
      << head;
}

}  // namespace
}  // namespace forgeloom::e2e
