/*
 * Fills the caller's reply in place; fields a writer does not set keep their values.
 */
#include "http/reply.h"

#include <utility>

namespace forgeloom {

// Leaves the status alone, so it stays 200 unless the route set another.
void writeJSON(HttpReply& w, std::string bytes) {
  w.contentType = "application/json";
  w.noStore = true;
  w.body = std::move(bytes);
}

void writePlainError(HttpReply& w, int status, std::string_view message) {
  w.status = status;
  w.contentType = "text/plain; charset=utf-8";
  w.noSniff = true;
  w.noStore = false;
  w.body.assign(message);
  w.body += '\n';
}

void writeMethodNotAllowed(HttpReply& w, std::string_view message, std::string_view allowed) {
  writePlainError(w, 405, message);
  w.allow.assign(allowed);
}

}  // namespace forgeloom
