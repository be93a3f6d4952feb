#include "dashboard/routes.h"

#include <cctype>
#include <utility>

#include "base/json_write.h"
#include "base/quote.h"
#include "chain/argument_check.h"
#include "dashboard/dashboard.h"
#include "dashboard/page.h"
#include "dashboard/status.h"

namespace forgeloom {
namespace {

constexpr std::string_view kOkReply = "{\n  \"ok\": true\n}";
constexpr std::string_view kAlreadyRunningReply =
    "{\n  \"note\": \"already running\",\n  \"ok\": true\n}";

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool isIPv4(std::string_view text) {
  int parts = 0;
  while (true) {
    std::size_t digits = 0;
    int value = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) {
      value = value * 10 + (text[digits] - '0');
      if (++digits > 3) return false;
    }
    if (digits == 0 || value > 255) return false;
    ++parts;
    text.remove_prefix(digits);
    if (text.empty()) return parts == 4;
    if (text.front() != '.' || parts == 4) return false;
    text.remove_prefix(1);
  }
}

// An IPv6 literal as it appears between brackets: hex groups and colons, maybe a dotted tail.
bool isIPv6(std::string_view text) {
  if (text.find(':') == std::string_view::npos) return false;
  for (const char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
  }
  return true;
}

bool isIPAddress(std::string_view host) {
  return isIPv4(host) || isIPv6(host);
}

// "http", "https", ...: a letter, then letters, digits, "+", "-" or ".".
bool isScheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
  for (const char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

}  // namespace

// A server must take a target in absolute form ("http://host:port/api/status") as well as the
// usual "/api/status"; both route by their path.
std::string_view pathOf(std::string_view target) {
  if (const std::size_t scheme = target.find("://");
      scheme != std::string_view::npos && isScheme(target.substr(0, scheme))) {
    const std::size_t path = target.find_first_of("/?", scheme + 3);
    target = path == std::string_view::npos ? std::string_view{} : target.substr(path);
  }
  return target.substr(0, target.find('?'));
}

namespace {

// One JSON value's end in text that holds a complete value followed by more text.
std::size_t valueEnd(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) {
    ++i;
  }
  if (i == text.size()) return i;
  const char first = text[i];
  if (first == '{' || first == '[' || first == '"') {
    int depth = 0;
    bool inString = false;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (inString) {
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          inString = false;
          if (depth == 0) return i + 1;
        }
      } else if (c == '"') {
        inString = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
    }
    return text.size();
  }
  const std::string_view scalarChars = std::isalpha(static_cast<unsigned char>(first))
                                           ? "abcdefghijklmnopqrstuvwxyz"
                                           : "0123456789+-.eE";
  while (i < text.size() && scalarChars.find(text[i]) != std::string_view::npos) ++i;
  return i;
}

bool onlySpace(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

std::string_view hostOnly(std::string_view hostPort) {
  if (!hostPort.empty() && hostPort.front() == '[') {
    const std::size_t close = hostPort.find(']');
    return close == std::string_view::npos ? hostPort : hostPort.substr(1, close - 1);
  }
  const std::size_t colon = hostPort.rfind(':');
  if (colon != std::string_view::npos && hostPort.find(':') == colon) {
    return hostPort.substr(0, colon);
  }
  return hostPort;
}

std::optional<std::string> crossSiteRefusal(const HttpRequest& r, std::string_view listenHost) {
  if (r.origin) {
    const std::string_view origin = *r.origin;
    const std::size_t scheme = origin.find("://");
    const std::string_view authority =
        scheme == std::string_view::npos ? std::string_view{} : origin.substr(scheme + 3);
    if (!r.host || authority.empty() || !equalsIgnoreCase(authority, *r.host)) {
      return "forbidden: cross-site request";
    }
  }
  if (r.host) {
    const std::string_view host = hostOnly(*r.host);
    const bool known = isIPAddress(host) || equalsIgnoreCase(host, "localhost") ||
                       (!listenHost.empty() && equalsIgnoreCase(host, listenHost));
    if (!known) return "forbidden: unknown host";
  }
  return std::nullopt;
}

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

DecodedSettings decodeSettingsBody(std::string_view body) {
  DecodedSettings out;
  const std::string_view limited = body.substr(0, kSettingsBodyLimit);
  const bool overLimit = body.size() > kSettingsBodyLimit;
  std::string_view value = limited;
  if (const std::optional<std::string> syntax = jsonSyntaxError(limited)) {
    if (*syntax == "unexpected end of JSON input") {
      // The value is not complete within what the limit lets through.
      if (overLimit) {
        out.error = Error{"http: request body too large"};
      } else {
        out.error = Error{onlySpace(limited) ? "EOF" : "unexpected EOF"};
      }
      return out;
    }
    if (syntax->ends_with("after top-level value")) {
      value = limited.substr(0, valueEnd(limited));  // a stream decoder stops after one value
    } else {
      out.error = Error{*syntax};
      return out;
    }
  }
  out.error = jsonUnmarshal(value, out.settings);
  return out;
}

std::optional<std::string> unsafeArgumentSetting(const Settings& s) {
  const std::pair<const char*, const std::string*> passedOn[] = {
      {"stake", &s.Stake}, {"fees", &s.Fees}, {"node", &s.Node}, {"chain_id", &s.ChainID}};
  for (const auto& [key, value] : passedOn) {
    if (const std::optional<std::string> fault =
            argumentFault(*value, ArgumentSource::fromOperator)) {
      return std::string(key) + " " + quoteGo(*value) + " " + *fault;
    }
  }
  return std::nullopt;
}

namespace {

class Routes {
 public:
  Routes(dashboard& d, std::string listenHost) : d_(d), listenHost_(std::move(listenHost)) {}

  void operator()(const HttpRequest& r, HttpReply& w) {
    if (const std::optional<std::string> refusal = crossSiteRefusal(r, listenHost_)) {
      return writePlainError(w, 403, *refusal);
    }
    const std::string_view path = pathOf(r.target);
    if (path == "/api/status") return status(w);
    if (path == "/api/hardware") return hardware(w);
    if (path == "/api/settings") return settings(r, w);
    if (path == "/api/run/start") return start(r, w);
    if (path == "/api/run/stop") return stop(r, w);
    return page(path, w);
  }

 private:
  void page(std::string_view path, HttpReply& w) {
    if (path != "/") return writePlainError(w, 404, "404 page not found");
    w.contentType = "text/html; charset=utf-8";
    w.body.assign(dashboardHTML);
  }

  void status(HttpReply& w) {
    std::string bytes;
    d_.readStatus([&](const DashboardStatus& status) { appendStatusJson(bytes, status); });
    writeJSON(w, std::move(bytes));
  }

  void hardware(HttpReply& w) {
    std::string bytes;
    appendHardwareJson(bytes, d_.hardware());
    writeJSON(w, std::move(bytes));
  }

  void settings(const HttpRequest& r, HttpReply& w) {
    if (r.method == "GET") return writeJSON(w, encodeSettings(d_.settings()));
    if (r.method != "POST") return writeMethodNotAllowed(w, "method not allowed", "GET, POST");
    DecodedSettings decoded = decodeSettingsBody(r.body);
    if (decoded.error) return writePlainError(w, 400, "bad json: " + decoded.error->message);
    if (decoded.settings.PollSeconds < 1 || decoded.settings.PollSeconds > 3600) {
      return writePlainError(w, 400, "poll_seconds out of range");
    }
    if (const std::optional<std::string> unsafe = unsafeArgumentSetting(decoded.settings)) {
      return writePlainError(w, 400, *unsafe);
    }
    const MaybeError saved = d_.replaceSettings(std::move(decoded.settings));
    if (saved) return writePlainError(w, 500, "persist: " + saved->message);
    writeJSON(w, std::string(kOkReply));
  }

  void start(const HttpRequest& r, HttpReply& w) {
    if (r.method != "POST") return writeMethodNotAllowed(w, "POST only", "POST");
    // A refused start is told in the status's last error and the feed; the reply stays "ok".
    const LoopStart started = d_.startLoop();
    if (started.alreadyRunning) return writeJSON(w, std::string(kAlreadyRunningReply));
    writeJSON(w, std::string(kOkReply));
  }

  void stop(const HttpRequest& r, HttpReply& w) {
    if (r.method != "POST") return writeMethodNotAllowed(w, "POST only", "POST");
    d_.stopLoop();
    writeJSON(w, std::string(kOkReply));
  }

  dashboard& d_;
  const std::string listenHost_;
};

}  // namespace

RequestRouter mux(dashboard& d, std::string listenHost) {
  return Routes(d, std::move(listenHost));
}

}  // namespace forgeloom
