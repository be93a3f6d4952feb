#include "metrics/metrics_server.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "http/listen_address.h"
#include "http/server.h"
#include "platform/console.h"

namespace forgeloom {
namespace {

// What the serving thread tells the thread that started it.
struct ServerStart {
  std::mutex mu;
  std::condition_variable changed;
  bool listening = false;      // under mu
  std::optional<Error> ended;  // under mu
};

}  // namespace

MaybeError serveMetricsInBackground(std::shared_ptr<const MetricsRegistry> registry,
                                    MetricsSource loop, const std::string& addr) {
  // Prometheus is told where to scrape: an address whose port the system would choose anew at
  // every start cannot be scraped, so it is refused before anything listens.
  const ParsedListenAddress parsed = parseListenAddress(addr);
  if (parsed.error) return parsed.error;
  if (parsed.address.port == 0) {
    return Error{"listen tcp " + addr + ": no fixed port; a scrape target needs one, such as " +
                 (parsed.address.host.find(':') == std::string::npos
                      ? parsed.address.host
                      : "[" + parsed.address.host + "]") +
                 ":9464"};
  }
  auto start = std::make_shared<ServerStart>();
  std::thread([start, registry = std::move(registry), loop = std::move(loop), addr] {
    const Error ended = serveHTTP(
        [&](const ListenAddress& listening) {
          {
            const std::lock_guard<std::mutex> lock(start->mu);
            start->listening = true;
          }
          start->changed.notify_all();
          return metricsOnlyRoutes(registry, loop, listening.host);
        },
        addr);
    bool wasListening = false;
    {
      const std::lock_guard<std::mutex> lock(start->mu);
      wasListening = start->listening;
      start->ended = ended;
    }
    start->changed.notify_all();
    if (wasListening) platform::writeStderr("forgeloom: metrics: " + ended.message + "\n");
  }).detach();

  std::unique_lock<std::mutex> lock(start->mu);
  start->changed.wait(lock, [&] { return start->listening || start->ended.has_value(); });
  if (start->listening) return std::nullopt;
  return start->ended;
}

}  // namespace forgeloom
