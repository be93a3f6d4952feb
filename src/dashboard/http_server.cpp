// The only place that includes Boost.Beast and Asio: a coroutine per connection on one I/O
// thread, so an idle or slow client costs a little memory and no thread.
#include "dashboard/http_server.h"

// Asio's thread fences are sound; GCC only warns that ThreadSanitizer cannot see them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <memory>

#include "dashboard/dashboard.h"
#include "dashboard/routes.h"
#include "platform/listen_options.h"

namespace forgeloom {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// With as_tuple, a co_await hands back the error code beside the result instead of throwing, so
// each caller decides which errors end its connection or loop.
constexpr auto kUseTuple = asio::experimental::as_tuple(asio::use_awaitable);
// Bounds both the reading of a header and the writing of an error reply.
constexpr std::chrono::seconds kHeaderDeadline{5};
// 1 << 20 is 1048576 bytes; a header beyond that is answered with 431.
constexpr std::uint32_t kHeaderLimit = 1 << 20;
// Beyond what any route reads; a larger body is refused outright rather than buffered.
constexpr std::uint64_t kBodyLimit = 8 << 20;

struct listenAddress {
  std::string host;
  std::string port;
};

// Splits at the last colon, because an IPv6 host has colons of its own: "[::1]:8080" gives "::1"
// and "8080", and ":8080" gives an empty host. Without a colon there is no result. The port is not
// checked here; a bad one fails at the lookup in serveHTTP.
std::optional<listenAddress> splitAddress(const std::string& addr) {
  const std::size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = addr.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return listenAddress{host, addr.substr(colon + 1)};
}

// A reply to HEAD carries the length the body would have, but not the body: a client that keeps
// the connection would otherwise read those bytes as the start of the next reply.
http::response<http::string_body> toResponse(HttpReply& reply, unsigned version, bool keepAlive,
                                             bool headOnly = false) {
  http::response<http::string_body> res{static_cast<http::status>(reply.status), version};
  res.set(http::field::content_type, reply.contentType);
  if (reply.noStore) res.set(http::field::cache_control, "no-store");
  if (reply.noSniff) res.set("X-Content-Type-Options", "nosniff");
  res.body() = std::move(reply.body);
  res.keep_alive(keepAlive);
  res.prepare_payload();
  // Has to follow prepare_payload, which takes Content-Length from the full body: a 120-byte page
  // still announces 120 and sends none of it.
  if (headOnly) res.body().clear();
  return res;
}

// Answers a request that could not be parsed, as HTTP/1.1 (version 11) with the connection marked
// to close. The write's outcome is dropped because session leaves its loop right after each call.
asio::awaitable<void> sendError(beast::tcp_stream& stream, int status, std::string_view message) {
  HttpReply reply;
  writePlainError(reply, status, message);
  auto res = toResponse(reply, 11, false);
  // Starts a fresh deadline for the write, so a client that does not read cannot hold the
  // connection open.
  stream.expires_after(kHeaderDeadline);
  (void)co_await http::async_write(stream, res, kUseTuple);
}

// Waits, without a deadline, for the first byte of the next request on a kept-alive connection:
// only reading a request's header is bounded in time.
asio::awaitable<bool> awaitNextRequest(beast::tcp_stream& stream, beast::flat_buffer& buffer) {
  // A client may send its next request before reading the last reply. Those bytes are already in
  // the buffer, and waiting on the socket for more could then wait forever.
  if (buffer.size() > 0) co_return true;
  stream.expires_never();
  auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), kUseTuple);
  if (ec) co_return false;
  // Makes the n bytes read part of the buffer's content, where async_read_header looks before it
  // reads from the socket.
  buffer.commit(n);
  co_return true;
}

// Serves one connection, a request per turn of the loop, until an error or a request that does not
// keep the connection alive. It owns the socket and shares the router with the other sessions. The
// first turn skips awaitNextRequest, so a new connection has five seconds to send its first
// header.
asio::awaitable<void> session(tcp::socket socket, std::shared_ptr<const requestRouter> router) {
  beast::tcp_stream stream(std::move(socket));
  // Lives outside the loop because a read may take in the start of the following request; a buffer
  // made anew each turn would lose those bytes.
  beast::flat_buffer buffer;
  for (bool first = true;; first = false) {
    if (!first && !co_await awaitNextRequest(stream, buffer)) break;
    // A parser handles a single message, so each request gets its own, with both limits set before
    // reading starts.
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    stream.expires_after(kHeaderDeadline);
    auto [headerError, headerBytes] =
        co_await http::async_read_header(stream, buffer, parser, kUseTuple);
    // Each failure here ends the connection. A reply is sent only where the client may still be
    // listening: one that closed, reset or ran out of time gets none.
    if (headerError) {
      if (headerError == http::error::header_limit) {
        co_await sendError(stream, 431, "431 Request Header Fields Too Large");
      } else if (headerError == http::error::body_limit) {
        // Refused from its declared length, before any of the body is read.
        co_await sendError(stream, 413, "413 Request Entity Too Large");
      } else if (headerError != http::error::end_of_stream &&
                 headerError != beast::error::timeout && headerError != asio::error::eof &&
                 headerError != asio::error::connection_reset) {
        co_await sendError(stream, 400, "400 Bad Request");
      }
      break;
    }
    // Lifts the header's deadline, which would otherwise go on running while the body is read and
    // the reply written.
    stream.expires_never();
    // The parser is already done when the header announces no body, as with a plain GET.
    if (!parser.is_done()) {
      auto [bodyError, bodyBytes] = co_await http::async_read(stream, buffer, parser, kUseTuple);
      if (bodyError) {
        // A chunked body declares no total length, so its size can pass the limit only here,
        // during the read. Other body errors close the connection without a reply.
        if (bodyError == http::error::body_limit) {
          co_await sendError(stream, 413, "413 Request Entity Too Large");
        }
        break;
      }
    }
    // Refers into the parser, so it is valid only until this turn of the loop ends.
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
    (*router)(request, reply);
    // Follows the request's version and Connection field: HTTP/1.1 stays open unless told to
    // close, HTTP/1.0 the reverse. The same value goes into the reply and decides whether the loop
    // goes on.
    const bool keepAlive = req.keep_alive();
    auto res = toResponse(reply, req.version(), keepAlive, req.method() == http::verb::head);
    auto [writeError, written] = co_await http::async_write(stream, res, kUseTuple);
    if (writeError || !keepAlive) break;
  }
  beast::error_code ignored;
  // Tells the client that no more data follows. An error is of no use here, as the client may be
  // gone already.
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// Tells the accept errors worth a retry from those that end the server: a client that left before
// it was accepted, or a passing shortage of descriptors, buffers or memory.
bool temporaryAcceptError(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::connection_aborted ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == boost::system::errc::too_many_files_open_in_system;
}

// Accepts until the listener fails; a shortage of descriptors is waited out, as it passes once
// other connections close.
asio::awaitable<Error> acceptLoop(tcp::acceptor& acceptor,
                                  std::shared_ptr<const requestRouter> router) {
  auto executor = co_await asio::this_coro::executor;
  std::chrono::milliseconds backoff{5};
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(kUseTuple);
    if (ec) {
      if (!temporaryAcceptError(ec)) co_return Error{"accept: " + ec.message()};
      asio::steady_timer pause(executor, backoff);
      (void)co_await pause.async_wait(kUseTuple);
      // Doubles the pause from 5 ms through 10, 20 and so on to 640, then holds it at 1000, so a
      // lasting shortage does not spin the only thread. The next accepted connection sets it back
      // to 5.
      backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
      continue;
    }
    backoff = std::chrono::milliseconds(5);
    boost::system::error_code ignored;
    // Sends small replies at once instead of letting TCP gather them; if the option fails, the
    // connection still works.
    socket.set_option(tcp::no_delay(true), ignored);
    // Runs the session on the accept loop's own executor. Being detached, an exception in it ends
    // that connection and not the server.
    asio::co_spawn(executor, session(std::move(socket), router), asio::detached);
  }
}

Error listenError(const std::string& addr, const std::string& step,
                  const boost::system::error_code& ec) {
  return Error{"listen tcp " + addr + ": " + step + ": " + ec.message()};
}

}  // namespace

Error serveHTTP(dashboard& d, const std::string& addr) {
  const std::optional<listenAddress> parts = splitAddress(addr);
  if (!parts)
    return Error{"listen tcp " + addr + ": address " + addr + ": missing port in address"};
  asio::io_context io(1);
  boost::system::error_code ec;
  tcp::resolver resolver(io);
  // An empty host binds to every IPv4 interface.
  const std::string host = parts->host.empty() ? "0.0.0.0" : parts->host;
  // The port must be a number: a service name such as "http" fails the lookup.
  const auto endpoints = resolver.resolve(
      host, parts->port, tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || endpoints.empty()) return listenError(addr, "lookup", ec);
  const tcp::endpoint endpoint = endpoints.begin()->endpoint();

  tcp::acceptor acceptor(io);
  if (acceptor.open(endpoint.protocol(), ec)) return listenError(addr, "socket", ec);
  // Must come before bind to have effect. On POSIX systems it lets a restarted server bind while
  // old connections on the port are still in TIME_WAIT.
  if (platform::kListenerReusesAddress &&
      acceptor.set_option(asio::socket_base::reuse_address(true), ec)) {
    return listenError(addr, "setsockopt", ec);
  }
  if (acceptor.bind(endpoint, ec)) return listenError(addr, "bind", ec);
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec)) {
    return listenError(addr, "listen", ec);
  }

  auto router = std::make_shared<const requestRouter>(mux(d, parts->host));
  Error ended{"serve: stopped"};
  // The handler may capture locals by reference, because io.run() below runs it while this frame
  // is alive. It must stop the context, since open sessions would otherwise keep run() from
  // returning after the listener has failed.
  asio::co_spawn(io, acceptLoop(acceptor, router), [&](std::exception_ptr failure, Error error) {
    ended = failure ? Error{"serve: unexpected failure"} : std::move(error);
    io.stop();
  });
  try {
    io.run();
  } catch (const std::exception& failure) {
    return Error{std::string("serve: ") + failure.what()};
  }
  return ended;
}

}  // namespace forgeloom
