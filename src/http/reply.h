#pragma once
// One HTTP reply as a route writes it, and the writers every route shares. The server adds the
// framing headers (length, connection, frame refusal) when it sends it.

#include <string>
#include <string_view>

namespace forgeloom {

struct HttpReply {
  int status = 200;
  std::string contentType;
  bool noStore = false;  // "Cache-Control: no-store"
  bool noSniff = false;  // "X-Content-Type-Options: nosniff"
  std::string allow;     // "Allow" on a 405: the methods the route takes
  std::string body;
};

// A JSON reply: the encoded bytes with "application/json" and "no-store".
void writeJSON(HttpReply& w, std::string bytes);
// A plain-text error reply: the message and one line feed.
void writePlainError(HttpReply& w, int status, std::string_view message);
// The plain-text 405 reply, naming in "Allow" the methods the route takes.
void writeMethodNotAllowed(HttpReply& w, std::string_view message, std::string_view allowed);

}  // namespace forgeloom
