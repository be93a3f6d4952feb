#include "dashboard/routes.h"

#include <utility>

#include "base/json_write.h"
#include "dashboard/dashboard.h"
#include "dashboard/page.h"
#include "dashboard/status.h"
#include "http/cross_site.h"

namespace forgeloom {
namespace {

constexpr std::string_view kOkReply = "{\n  \"ok\": true\n}";
constexpr std::string_view kAlreadyRunningReply =
    "{\n  \"note\": \"already running\",\n  \"ok\": true\n}";

bool onlySpace(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

DecodedSettings decodeSettingsBody(std::string_view body) {
  DecodedSettings out;
  const std::string_view limited = body.substr(0, kSettingsBodyLimit);
  const bool overLimit = body.size() > kSettingsBodyLimit;
  const JsonValueSpan value = firstJsonValue(limited);  // a stream decoder stops after it
  if (value.error) {
    if (*value.error != "unexpected end of JSON input") {
      out.error = Error{*value.error};
    } else if (overLimit) {
      // The value is not complete within what the limit lets through.
      out.error = Error{"http: request body too large"};
    } else {
      out.error = Error{onlySpace(limited) ? "EOF" : "unexpected EOF"};
    }
    return out;
  }
  out.error = jsonUnmarshal(limited.substr(0, value.end), out.settings);
  return out;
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

  // The status changes a few times per pass and is read far more often (every page polls it):
  // its encoding is kept and made again only when the status differs from the one it shows.
  // The cache is read and written under the dashboard's lock, inside readStatus.
  void status(HttpReply& w) {
    std::string bytes;
    d_.readStatus([&](const DashboardStatus& status) {
      if (!statusBody_ || status != shownStatus_) {
        statusBody_.emplace();
        appendStatusJson(*statusBody_, status);
        shownStatus_ = status;
      }
      bytes = *statusBody_;
    });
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
    if (!pollSecondsAccepted(decoded.settings.PollSeconds)) {
      return writePlainError(w, 400, "poll_seconds out of range");
    }
    SettingWords words = settingWords(decoded.settings);
    if (const std::optional<std::string> refused = refusedSetting(words)) {
      return writePlainError(w, 400, *refused);
    }
    const MaybeError saved = d_.replaceSettings(std::move(decoded.settings), std::move(words));
    if (saved) return writePlainError(w, 500, "persist: " + saved->message);
    writeJSON(w, std::string(kOkReply));
  }

  void start(const HttpRequest& r, HttpReply& w) {
    if (r.method != "POST") return writeMethodNotAllowed(w, "POST only", "POST");
    // A refused start is told in the status's last error and the feed; the reply stays "ok".
    const LoopStart started = d_.startLoop();
    if (started.alreadyRunning) return writeJSON(w, std::string(kAlreadyRunningReply));
    // The process is ending after a termination request: no loop will run, so no "ok".
    if (started.shuttingDown) return writePlainError(w, 503, "the program is shutting down");
    writeJSON(w, std::string(kOkReply));
  }

  void stop(const HttpRequest& r, HttpReply& w) {
    if (r.method != "POST") return writeMethodNotAllowed(w, "POST only", "POST");
    d_.stopLoop();
    writeJSON(w, std::string(kOkReply));
  }

  dashboard& d_;
  const std::string listenHost_;
  DashboardStatus shownStatus_;            // what statusBody_ encodes
  std::optional<std::string> statusBody_;  // none until the first status request
};

}  // namespace

RequestRouter mux(dashboard& d, std::string listenHost) {
  return Routes(d, std::move(listenHost));
}

}  // namespace forgeloom
