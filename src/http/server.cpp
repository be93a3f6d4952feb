// The only place that includes Boost.Beast and Asio: a coroutine per connection on one I/O
// thread, so an idle or slow client costs a little memory and no thread.
#include "http/server.h"

// Asio's thread fences are sound; GCC only warns that ThreadSanitizer cannot see them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include <array>
#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <exception>
#include <limits>
#include <memory>

#include "http/listen_address.h"
#include "platform/console.h"
#include "platform/listen_options.h"
#include "platform/open_files.h"

namespace forgeloom {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr auto kUseTuple = asio::experimental::as_tuple(asio::use_awaitable);
// The whole header: generous, so that many fields pass (each one alone is capped below).
constexpr std::uint32_t kHeaderLimit = 1 << 20;
// One field's name or value: Beast's header container holds no more (it keeps offsets in 16
// bits, and throws on a longer one); a longer field is refused as too large.
constexpr std::size_t kFieldLimit = std::numeric_limits<std::uint16_t>::max() - 2;
// Beyond what any route reads; a larger body is refused outright rather than buffered.
constexpr std::uint64_t kBodyLimit = 8 << 20;
// What a connection's read buffer may hold: a whole header with room to spare. A chunked body's
// trailer, which no limit of the parser covers, cannot grow past it either.
constexpr std::size_t kBufferLimit = kHeaderLimit + (256 << 10);
// File handles kept out of the connections' reach: the chain runs' pipes, the state files, the
// listener and the I/O machinery.
constexpr std::size_t kReservedHandles = 64;

// Framing refusal on every reply: no other site may show the dashboard in a frame and trick a
// click on its controls.
constexpr const char* kFrameOptions = "DENY";
constexpr const char* kFramePolicy = "frame-ancestors 'none'";

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

std::size_t connectionCap(std::size_t openFileLimit) {
  return openFileLimit > 2 * kReservedHandles ? openFileLimit - kReservedHandles
                                              : openFileLimit / 2;
}

// Beast's request parser, but a field too long for the header container is refused as a header
// over the limit (431) instead of throwing out of the read. Trailers of a chunked body come
// through here as well.
class RequestParser : public http::request_parser<http::string_body> {
 private:
  void on_field_impl(http::field name, beast::string_view nameText, beast::string_view value,
                     beast::error_code& ec) override {
    if (nameText.size() > kFieldLimit || value.size() > kFieldLimit) {
      ec = http::error::header_limit;
      return;
    }
    get().insert(name, nameText, value);
  }
};

// A request that two parties could read differently: two Host or two Origin headers (which one
// is checked?), or a transfer coding other than plain chunked (where does the body end?). Beast
// itself refuses a Content-Length beside chunked and Content-Lengths that differ.
bool ambiguous(const http::request<http::string_body>& req) {
  if (req.count(http::field::host) > 1 || req.count(http::field::origin) > 1) return true;
  const std::size_t codings = req.count(http::field::transfer_encoding);
  if (codings == 0) return false;
  return codings > 1 || req.version() < 11 || req.count(http::field::content_length) > 0 ||
         !beast::iequals(req[http::field::transfer_encoding], "chunked");
}

bool expectsContinue(const http::request<http::string_body>& req) {
  const auto expect = req.find(http::field::expect);
  return req.version() >= 11 && expect != req.end() &&
         beast::iequals(expect->value(), "100-continue");
}

// The head of a reply, written straight into text: the status line, the route's fields, the
// framing refusal, the length and the connection's fate. A reply to HEAD carries the length the
// body would have, but not the body: a client that keeps the connection would otherwise read
// those bytes as the start of the next reply.
void writeHead(std::string& head, const HttpReply& reply, unsigned version, bool keepAlive) {
  const auto status = static_cast<http::status>(reply.status);
  head.assign(version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  head += std::to_string(reply.status);
  head += ' ';
  const beast::string_view reason = http::obsolete_reason(status);
  head.append(reason.data(), reason.size());
  head += "\r\nContent-Type: ";
  head += reply.contentType;
  if (reply.noStore) head += "\r\nCache-Control: no-store";
  if (reply.noSniff) head += "\r\nX-Content-Type-Options: nosniff";
  if (!reply.allow.empty()) {
    head += "\r\nAllow: ";
    head += reply.allow;
  }
  head += "\r\nX-Frame-Options: ";
  head += kFrameOptions;
  head += "\r\nContent-Security-Policy: ";
  head += kFramePolicy;
  head += "\r\nContent-Length: ";
  head += std::to_string(reply.body.size());
  if (version == 10 && keepAlive) head += "\r\nConnection: keep-alive";
  if (version != 10 && !keepAlive) head += "\r\nConnection: close";
  head += "\r\n\r\n";
}

// Writes one reply: its head, then (unless the request was HEAD) its body, in one gathered write.
asio::awaitable<beast::error_code> writeReply(beast::tcp_stream& stream, std::string& head,
                                              const HttpReply& reply, unsigned version,
                                              bool keepAlive, bool headOnly,
                                              std::chrono::milliseconds deadline) {
  writeHead(head, reply, version, keepAlive);
  const std::array<asio::const_buffer, 2> bytes{
      asio::buffer(head), headOnly ? asio::const_buffer{} : asio::buffer(reply.body)};
  stream.expires_after(deadline);
  auto [ec, written] = co_await asio::async_write(stream, bytes, kUseTuple);
  co_return ec;
}

// What the server shares with its connections. Lives as long as the longest of them.
struct ServerState {
  ServerState(asio::io_context& io, RequestRouter r, const HttpDeadlines& d, std::size_t cap)
      : router(std::move(r)), deadlines(d), maxConnections(cap), slotFreed(io) {}

  const RequestRouter router;
  const HttpDeadlines deadlines;
  const std::size_t maxConnections;
  std::size_t connections = 0;
  asio::steady_timer slotFreed;  // cancelled whenever a connection ends
};

// Counts one connection against the cap for as long as its session lives, however it ends.
class ConnectionSlot {
 public:
  explicit ConnectionSlot(std::shared_ptr<ServerState> s) : s_(std::move(s)) { ++s_->connections; }
  ConnectionSlot(ConnectionSlot&& other) noexcept = default;
  ConnectionSlot& operator=(ConnectionSlot&&) = delete;
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  ~ConnectionSlot() {
    if (!s_) return;
    --s_->connections;
    s_->slotFreed.cancel();
  }
  const ServerState& server() const { return *s_; }

 private:
  std::shared_ptr<ServerState> s_;
};

asio::awaitable<void> sendError(beast::tcp_stream& stream, const HttpDeadlines& deadlines,
                                int status, std::string_view message) {
  HttpReply reply;
  writePlainError(reply, status, message);
  std::string head;
  (void)co_await writeReply(stream, head, reply, 11, false, false, deadlines.reply);
}

// The reply to a request refused before it could be routed, by what stopped its reading; none
// for a client that went away or ran out of time.
int refusalStatus(const beast::error_code& ec) {
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) return 431;
  if (ec == http::error::body_limit) return 413;
  return 0;
}

asio::awaitable<void> sendRefusal(beast::tcp_stream& stream, const HttpDeadlines& deadlines,
                                  int status) {
  switch (status) {
    case 400:
      co_await sendError(stream, deadlines, 400, "400 Bad Request");
      break;
    case 413:
      co_await sendError(stream, deadlines, 413, "413 Request Entity Too Large");
      break;
    case 431:
      co_await sendError(stream, deadlines, 431, "431 Request Header Fields Too Large");
      break;
    default:
      break;
  }
}

// Waits, up to the idle deadline, for the first byte of the next request on a kept-alive
// connection.
asio::awaitable<bool> awaitNextRequest(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                       const HttpDeadlines& deadlines) {
  if (buffer.size() > 0) co_return true;
  stream.expires_after(deadlines.idle);
  auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), kUseTuple);
  if (ec) co_return false;
  buffer.commit(n);
  co_return true;
}

bool quietEnd(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == beast::error::timeout ||
         ec == asio::error::eof || ec == asio::error::connection_reset;
}

asio::awaitable<void> session(tcp::socket socket, ConnectionSlot slot) {
  const ServerState& server = slot.server();
  const HttpDeadlines& deadlines = server.deadlines;
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer(kBufferLimit);
  std::string head;  // kept for the connection's replies, so most need no allocation
  for (bool first = true;; first = false) {
    if (!first && !co_await awaitNextRequest(stream, buffer, deadlines)) break;
    RequestParser parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    stream.expires_after(deadlines.header);
    auto [headerError, headerBytes] =
        co_await http::async_read_header(stream, buffer, parser, kUseTuple);
    if (headerError) {
      const int status = refusalStatus(headerError);
      co_await sendRefusal(stream, deadlines, status == 0 && !quietEnd(headerError) ? 400 : status);
      break;
    }
    if (ambiguous(parser.get())) {
      co_await sendRefusal(stream, deadlines, 400);
      break;
    }
    if (!parser.is_done()) {
      if (expectsContinue(parser.get())) {
        stream.expires_after(deadlines.reply);
        auto [continueError, sent] =
            co_await asio::async_write(stream, asio::buffer(kContinue), kUseTuple);
        if (continueError) break;
      }
      stream.expires_after(deadlines.body);
      auto [bodyError, bodyBytes] = co_await http::async_read(stream, buffer, parser, kUseTuple);
      if (bodyError) {
        co_await sendRefusal(stream, deadlines, refusalStatus(bodyError));
        break;
      }
      // A chunked body's trailer adds its fields to the header.
      if (ambiguous(parser.get())) {
        co_await sendRefusal(stream, deadlines, 400);
        break;
      }
    }
    const http::request<http::string_body>& req = parser.get();
    HttpRequest request;
    request.method = req.method_string();
    request.target = req.target();
    if (const auto host = req.find(http::field::host); host != req.end()) {
      request.host = host->value();
    }
    if (const auto origin = req.find(http::field::origin); origin != req.end()) {
      request.origin = origin->value();
    }
    request.body = req.body();
    HttpReply reply;
    server.router(request, reply);
    const bool keepAlive = req.keep_alive();
    const beast::error_code writeError =
        co_await writeReply(stream, head, reply, req.version(), keepAlive,
                            req.method() == http::verb::head, deadlines.reply);
    if (writeError || !keepAlive) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// A failure inside one connection ends that connection and is reported; serving goes on.
void reportConnectionFailure(const std::string& what) {
  platform::writeStderr("forgeloom: serve: connection dropped: " + what + "\n");
}

bool temporaryAcceptError(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::connection_aborted ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == boost::system::errc::too_many_files_open_in_system;
}

// Accepts until the listener fails. At the connection cap it accepts nothing until a
// connection ends, leaving new clients in the listen queue; a shortage of descriptors is
// waited out, as it passes once other connections close.
asio::awaitable<Error> acceptLoop(tcp::acceptor& acceptor, std::shared_ptr<ServerState> server) {
  auto executor = co_await asio::this_coro::executor;
  std::chrono::milliseconds backoff{5};
  for (;;) {
    while (server->connections >= server->maxConnections) {
      server->slotFreed.expires_at(asio::steady_timer::time_point::max());
      (void)co_await server->slotFreed.async_wait(kUseTuple);
    }
    auto [ec, socket] = co_await acceptor.async_accept(kUseTuple);
    if (ec) {
      if (!temporaryAcceptError(ec)) co_return Error{"accept: " + ec.message()};
      asio::steady_timer pause(executor, backoff);
      (void)co_await pause.async_wait(kUseTuple);
      backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
      continue;
    }
    backoff = std::chrono::milliseconds(5);
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    asio::co_spawn(executor, session(std::move(socket), ConnectionSlot(server)),
                   [](const std::exception_ptr& failure) {
                     if (failure) reportConnectionFailure(describe(failure));
                   });
  }
}

Error listenError(const std::string& addr, const std::string& step,
                  const boost::system::error_code& ec) {
  return Error{"listen tcp " + addr + ": " + step + ": " + ec.message()};
}

MaybeError openAndBind(tcp::acceptor& acceptor, const tcp::endpoint& endpoint,
                       const std::string& addr, boost::system::error_code& ec) {
  if (acceptor.open(endpoint.protocol(), ec)) return listenError(addr, "socket", ec);
  if (const int code = platform::prepareListener(acceptor.native_handle())) {
    ec.assign(code, asio::error::get_system_category());
    return listenError(addr, "setsockopt", ec);
  }
  if (endpoint.address().is_v6() && endpoint.address().is_unspecified() &&
      acceptor.set_option(asio::ip::v6_only(false), ec)) {
    return listenError(addr, "setsockopt", ec);
  }
  if (acceptor.bind(endpoint, ec)) return listenError(addr, "bind", ec);
  return std::nullopt;
}

// The empty host: one socket for IPv6 and IPv4 alike, or IPv4 alone where the system has no
// IPv6.
MaybeError listenOnAllInterfaces(tcp::acceptor& acceptor, std::uint16_t port,
                                 const std::string& addr) {
  boost::system::error_code ec;
  MaybeError failed = openAndBind(acceptor, tcp::endpoint(tcp::v6(), port), addr, ec);
  if (!failed) return std::nullopt;
  const bool noIPv6 = ec == asio::error::address_family_not_supported ||
                      ec == boost::system::errc::address_not_available ||
                      ec == asio::error::no_protocol_option;
  if (!noIPv6) return failed;
  acceptor.close(ec);
  return openAndBind(acceptor, tcp::endpoint(tcp::v4(), port), addr, ec);
}

MaybeError listenOn(tcp::acceptor& acceptor, asio::io_context& io, const ListenAddress& parts,
                    const std::string& addr) {
  const std::uint16_t port = parts.port;
  boost::system::error_code ec;
  if (parts.host.empty()) {
    if (MaybeError failed = listenOnAllInterfaces(acceptor, port, addr)) return failed;
  } else {
    tcp::resolver resolver(io);
    const auto endpoints =
        resolver.resolve(parts.host, std::to_string(port),
                         tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || endpoints.empty()) return listenError(addr, "lookup", ec);
    if (MaybeError failed = openAndBind(acceptor, endpoints.begin()->endpoint(), addr, ec)) {
      return failed;
    }
  }
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec)) {
    return listenError(addr, "listen", ec);
  }
  return std::nullopt;
}

}  // namespace

Error serveHTTP(const RouterMaker& makeRouter, const std::string& addr,
                const HttpDeadlines& deadlines) {
  ParsedListenAddress parsed = parseListenAddress(addr);
  if (parsed.error) return *parsed.error;
  const std::size_t maxConnections = connectionCap(platform::raiseOpenFileLimit());

  asio::io_context io(1);
  tcp::acceptor acceptor(io);
  if (MaybeError failed = listenOn(acceptor, io, parsed.address, addr)) return *failed;

  ListenAddress listening = std::move(parsed.address);
  boost::system::error_code ec;
  listening.port = acceptor.local_endpoint(ec).port();
  auto server = std::make_shared<ServerState>(io, makeRouter(listening), deadlines, maxConnections);
  Error ended{"serve: stopped"};
  asio::co_spawn(io, acceptLoop(acceptor, server),
                 [&](const std::exception_ptr& failure, Error error) {
                   ended = failure ? Error{"serve: " + describe(failure)} : std::move(error);
                   io.stop();
                 });
  server.reset();
  // A handler that throws (inside a read of one connection, say) unwinds out of run(); that
  // connection is gone with it, and the others carry on when run() is called again.
  for (;;) {
    try {
      io.run();
      return ended;
    } catch (const std::exception& failure) {
      reportConnectionFailure(failure.what());
    } catch (...) {
      reportConnectionFailure("unknown exception");
    }
  }
}

}  // namespace forgeloom
