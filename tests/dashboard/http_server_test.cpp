// The HTTP server's deadlines, in-process with deadlines of a second so that no test waits long:
// a client that stalls in any phase of its connection loses it.
#include "http/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "dashboard/dashboard.h"
#include "dashboard/routes.h"
#include "e2e/http_client.h"

namespace forgeloom {
namespace {

using e2e::Connection;
using namespace std::chrono_literals;

// One server for the whole program, started on first use. It serves until the program ends, so
// its dashboard is never destroyed.
int serverPort() {
  static const int port = [] {
    const int p = e2e::freePort();
    dashboard* const d = newDashboardWith({}).release();
    HttpDeadlines deadlines;
    deadlines.body = 1s;
    deadlines.reply = 1s;
    deadlines.idle = 1s;
    std::thread([d, p, deadlines] {
      (void)serveHTTP([d](const ListenAddress& at) { return mux(*d, at.host); },
                      "127.0.0.1:" + std::to_string(p), deadlines);
    }).detach();
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!e2e::portAccepts(p) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(10ms);
    }
    return p;
  }();
  return port;
}

constexpr const char* kSettingsHead =
    "POST /api/settings HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n";

// receiveToEnd gives nothing when the server stays silent for a minute: a server without the
// deadline fails these tests instead of hanging them.
TEST(HttpDeadlines, BodyThatNeverComesIsCutOff) {
  Connection c(serverPort());
  ASSERT_TRUE(c.send(std::string(kSettingsHead) + "{\"poll_"));
  EXPECT_EQ(c.receiveToEnd(), std::optional<std::string>(""));
}

// The body deadline covers the whole body, not each read: a byte now and then does not keep the
// connection. The server may cut it off with a byte of the trickle unread, which the system
// turns into a reset: that too ends it.
TEST(HttpDeadlines, TrickledBodyIsCutOff) {
  Connection c(serverPort());
  ASSERT_TRUE(c.send(kSettingsHead));
  std::atomic<bool> ended{false};
  std::thread trickle([&] {
    for (int i = 0; i < 99 && !ended.load(); ++i) {
      if (!c.send(" ")) return;
      std::this_thread::sleep_for(200ms);
    }
  });
  const Connection::Received received = c.receiveUntilEnded();
  ended = true;
  trickle.join();
  EXPECT_NE(received.ending, Connection::Ending::silent) << "the connection was kept";
  EXPECT_EQ(received.bytes, "");
}

TEST(HttpDeadlines, IdleKeptAliveConnectionIsClosedAfterItsReply) {
  Connection c(serverPort());
  ASSERT_TRUE(c.send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  const std::optional<std::string> reply = c.receiveToEnd();
  ASSERT_TRUE(reply) << "the connection was kept open";
  EXPECT_EQ(reply->rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << *reply;
  EXPECT_NE(reply->find("\"running\": false"), std::string::npos) << *reply;
}

}  // namespace
}  // namespace forgeloom
