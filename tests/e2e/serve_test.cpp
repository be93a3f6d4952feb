// `forgeloom serve` over real HTTP on loopback, with the scripted chain program first on PATH.
#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/harness.h"
#include "e2e/http_client.h"

namespace forgeloom::e2e {
namespace {

namespace fs = std::filesystem;

std::string order(const std::string& id, const std::string& status = "ORDER_STATUS_OPEN",
                  const std::string& job = "JOB_ZK_PROOF") {
  return R"({"id":")" + id + R"(","status":")" + status + R"(","job_type":")" + job +
         R"(","spec_hash":"ab","bounty_amount":"5","bounty_denom":"nulox"})";
}

bool has(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

constexpr const char* kOk = "{\n  \"ok\": true\n}";

#ifdef _WIN32
constexpr const char* kBuildOS = "windows";
// Windows knows only read-only or not; the C runtime shows a writable file as 0666.
constexpr fs::perms kSavedFilePerms = fs::perms(0666);
#else
constexpr const char* kBuildOS = "linux";
constexpr fs::perms kSavedFilePerms = fs::perms(0644);
#endif

class Serve : public ChainTest {
 protected:
  // The server ends before its folder is removed: Windows keeps a running program's working
  // folder from being deleted.
  void TearDown() override {
    server_.reset();
    ChainTest::TearDown();
  }

  void serve(const Words& extra = {}) {
    port_ = freePort();
    Words args{"serve", "-http", "127.0.0.1:" + std::to_string(port_)};
    args.insert(args.end(), extra.begin(), extra.end());
    server_ = start(args);
    ASSERT_TRUE(server_->waitForOutContaining("forgeloom GUI v2: http://127.0.0.1:"));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!portAccepts(port_)) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the dashboard never listened";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void serveConfigured(const Words& extra = {}) {
    Words args{"-home", "H", "-worker", "w"};
    args.insert(args.end(), extra.begin(), extra.end());
    serve(args);
  }

  HttpResult get(const std::string& path) { return httpRequest(port_, "GET", path); }
  HttpResult post(const std::string& path, const std::string& body = "") {
    return httpRequest(port_, "POST", path, body);
  }
  std::string status() { return get("/api/status").body; }

  // Polls the status until it satisfies done, within a generous bound.
  std::string waitStatus(const std::function<bool(const std::string&)>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string body;
    while (std::chrono::steady_clock::now() < until) {
      body = status();
      if (done(body)) return body;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "status never reached the condition; last:\n" << body;
    return body;
  }
  std::string waitStatusHas(const std::string& needle) {
    return waitStatus([&](const std::string& body) { return has(body, needle); });
  }

  std::string settingsFile() const {
    std::ifstream in(workDir_ / "forgeloom-settings.json", std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }
  void writeSettingsFile(const std::string& text) const {
    std::ofstream(workDir_ / "forgeloom-settings.json", std::ios::binary) << text;
  }
  void delayChain(const std::string& name, int milliseconds) const {
    std::ofstream(chainDir_ / (name + ".sleep")) << milliseconds;
  }

  int port_ = 0;
  std::unique_ptr<Running> server_;
};

TEST_F(Serve, BannerAndFlagErrors) {
  serve({"-worker", "alice"});
  EXPECT_TRUE(server_->waitForOutContaining(
      "forgeloom GUI v2: http://127.0.0.1:" + std::to_string(port_) + " (worker=alice home=)\n"));

  const Finished bad = runToEnd({"serve", "-bogus"});
  EXPECT_EQ(bad.exitStatus, 1);
  EXPECT_TRUE(has(bad.err, "flag provided but not defined: -bogus\nUsage of serve:\n")) << bad.err;
  EXPECT_TRUE(has(bad.err,
                  "  -http string\n    \tdashboard listen address (default "
                  "\"127.0.0.1:8900\")\n"))
      << bad.err;
  EXPECT_TRUE(has(bad.err, "forgeloom: flag provided but not defined: -bogus\n")) << bad.err;

  // The port is taken by the first server: the banner, then the listen error.
  const Finished taken = runToEnd({"serve", "-http", "127.0.0.1:" + std::to_string(port_)});
  EXPECT_EQ(taken.exitStatus, 1);
  EXPECT_EQ(taken.out, "forgeloom GUI v2: http://127.0.0.1:" + std::to_string(port_) +
                           " (worker=validator home=)\n");
  EXPECT_TRUE(has(taken.err, "forgeloom: listen tcp 127.0.0.1:")) << taken.err;
}

// An address that leaves the port to the system ("127.0.0.1:" or port 0) is served on the port
// the system chose: the banner shows the address as given, and a line of its own after it names
// the port, on which the dashboard answers.
TEST_F(Serve, ALineAfterTheBannerNamesThePortTheSystemChose) {
  for (const std::string addr : {"127.0.0.1:", "127.0.0.1:0"}) {
    SCOPED_TRACE(addr);
    server_ = start({"serve", "-http", addr});
    const std::string banner = "forgeloom GUI v2: http://" + addr + " (worker=validator home=)\n";
    const std::string prefix = banner + "dashboard listening on http://127.0.0.1:";
    std::string out;
    ASSERT_TRUE(server_->waitForOut([&](const std::string& so_far) {
      out = so_far;
      return so_far.rfind(prefix, 0) == 0 && so_far.find('\n', prefix.size()) != std::string::npos;
    })) << out;
    const std::string port =
        out.substr(prefix.size(), out.find('\n', prefix.size()) - prefix.size());
    ASSERT_FALSE(port.empty()) << out;
    EXPECT_NE(port, "0") << out;
    ASSERT_EQ(port.find_first_not_of("0123456789"), std::string::npos) << out;
    EXPECT_EQ(httpRequest(std::stoi(port), "GET", "/api/status").status, 200);
    server_->stop();
  }
}

// What a service needs to start its loop comes from the environment (or the service's own
// command), not from serve's flags.
TEST_F(Serve, TheEnvironmentCanStartTheLoopOnceTheDashboardListens) {
  respond("query-work-orders", "[]");
  writeSettingsFile(R"({"poll_seconds": 3600})");
  port_ = freePort();
  server_ = start({"serve", "-http", "127.0.0.1:" + std::to_string(port_), "-home", "H"},
                  {"FORGELOOM_START_LOOP=1"});
  ASSERT_TRUE(server_->waitForOutContaining(" (worker=validator home=H)\n"));
  waitStatusHas("\"running\": true,");
  ASSERT_TRUE(server_->waitForOut([&](const std::string&) { return callCount() >= 1; }));
  EXPECT_EQ(calls()[0][0], "query");
}

TEST_F(Serve, ListenPortMustBeANumberUpTo65535) {
  for (const std::string port : {"99999", "65536", "+80", "8900x", " 80", "-1"}) {
    SCOPED_TRACE(port);
    const Finished bad = runToEnd({"serve", "-http", "127.0.0.1:" + port});
    EXPECT_EQ(bad.exitStatus, 1);
    EXPECT_EQ(bad.out,
              "forgeloom GUI v2: http://127.0.0.1:" + port + " (worker=validator home=)\n");
    EXPECT_EQ(bad.err,
              "forgeloom: listen tcp 127.0.0.1:" + port + ": address " + port + ": invalid port\n");
  }
}

// An address that does not split into one host and one port is a listen error, never a listen on
// some other address (":::" once listened on a free port of every interface).
TEST_F(Serve, AnAddressThatDoesNotSplitIsAListenError) {
  struct Case {
    std::string addr;
    std::string reason;
  };
  const Case cases[] = {
      {":::", "too many colons in address"},           {"::1", "too many colons in address"},
      {"1.2.3.4:80:90", "too many colons in address"}, {"[::1]", "missing port in address"},
      {"[::1]x:80", "missing port in address"},        {"[::1]::80", "too many colons in address"},
      {"[::1:80", "missing ']' in address"},           {"a[b:80", "unexpected '[' in address"},
      {"[::1]:8]0", "unexpected ']' in address"},      {"localhost", "missing port in address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    const Finished bad = runToEnd({"serve", "-http", c.addr});
    EXPECT_EQ(bad.exitStatus, 1);
    EXPECT_EQ(bad.err,
              "forgeloom: listen tcp " + c.addr + ": address " + c.addr + ": " + c.reason + "\n");
  }
}

// The operator's flags reach the console escaped: a control character in them cannot clear the
// screen or forge a line, in the banner or in the error.
TEST_F(Serve, ControlCharactersOfTheFlagsAreWrittenEscaped) {
  const Finished bad = runToEnd({"serve", "-http",
                                 "\x1b"
                                 "c\a\n:99999",
                                 "-worker", "w\rx"});
  EXPECT_EQ(bad.exitStatus, 1);
  EXPECT_EQ(bad.out, "forgeloom GUI v2: http://\\x1bc\\a\\n:99999 (worker=w\\rx home=)\n");
  EXPECT_EQ(bad.err, "forgeloom: listen tcp \\x1bc\\a\\n:99999: address 99999: invalid port\n");

  serve({"-worker", "w\rx", "-home", "h\x1b[2J"});
  EXPECT_TRUE(server_->waitForOutContaining("(worker=w\\rx home=h\\x1b[2J)\n"));
}

// An empty host listens on every interface, IPv6 as well as IPv4, and still refuses a Host
// header that names another site.
TEST_F(Serve, EmptyHostListensOnIPv4AndIPv6) {
  port_ = freePort();
  server_ = start({"serve", "-http", ":" + std::to_string(port_)});
  ASSERT_TRUE(server_->waitForOutContaining("forgeloom GUI v2: http://:"));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!portAccepts(port_)) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the dashboard never listened";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(get("/api/status").status, 200);
  EXPECT_EQ(httpRequest(port_, "GET", "/api/status", "", "Host: evil.example\r\n").status, 403);
  const std::optional<bool> v6 = portAcceptsIPv6(port_);
  if (!v6) GTEST_SKIP() << "no IPv6 on this system";
  EXPECT_TRUE(*v6) << "nothing listens on [::1]:" << port_;
}

TEST_F(Serve, RoutesMethodsAndPlainErrors) {
  serve();
  struct Case {
    std::string method;
    std::string path;
    int status;
    std::string contentType;
    std::string body;   // exact, or empty to check only the status and type
    std::string allow;  // the methods a 405 names
  };
  const std::vector<Case> cases{
      {"GET", "/index.html", 404, "text/plain; charset=utf-8", "404 page not found\n", ""},
      {"GET", "/api/status/", 404, "text/plain; charset=utf-8", "404 page not found\n", ""},
      {"GET", "/api/status/x", 404, "text/plain; charset=utf-8", "404 page not found\n", ""},
      {"PUT", "/api/settings", 405, "text/plain; charset=utf-8", "method not allowed\n",
       "GET, POST"},
      {"post", "/api/settings", 405, "text/plain; charset=utf-8", "method not allowed\n",
       "GET, POST"},
      {"GET", "/api/run/start", 405, "text/plain; charset=utf-8", "POST only\n", "POST"},
      {"post", "/api/run/start", 405, "text/plain; charset=utf-8", "POST only\n", "POST"},
      {"GET", "/api/run/stop", 405, "text/plain; charset=utf-8", "POST only\n", "POST"},
      {"POST", "/api/run/stop", 200, "application/json", kOk, ""},
      {"GET", "/", 200, "text/html; charset=utf-8", "", ""},
      {"POST", "/?x=1", 200, "text/html; charset=utf-8", "", ""},
      {"POST", "/api/hardware", 200, "application/json", "", ""},
      {"DELETE", "/api/status?full=1", 200, "application/json", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const HttpResult reply = httpRequest(port_, c.method, c.path);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("content-type"), c.contentType);
    if (!c.body.empty()) {
      EXPECT_EQ(reply.body, c.body);
    }
    const bool plain = c.status >= 400;
    EXPECT_EQ(reply.headers.count("x-content-type-options"), plain ? 1u : 0u);
    if (plain) {
      EXPECT_EQ(reply.header("x-content-type-options"), "nosniff");
    }
    const bool json = c.contentType == "application/json";
    EXPECT_EQ(reply.header("cache-control"), json ? "no-store" : "");
    EXPECT_EQ(reply.headers.count("allow"), c.allow.empty() ? 0u : 1u);
    EXPECT_EQ(reply.header("allow"), c.allow);
    // No reply may be shown in another site's frame.
    EXPECT_EQ(reply.header("x-frame-options"), "DENY");
    EXPECT_EQ(reply.header("content-security-policy"), "frame-ancestors 'none'");
  }
  // HEAD reaches the settings route's method check too; its reply carries no body.
  const HttpResult head = httpRequest(port_, "HEAD", "/api/settings");
  EXPECT_EQ(head.status, 405);
  EXPECT_EQ(head.header("allow"), "GET, POST");
  EXPECT_TRUE(has(get("/").body, "<html"));
  EXPECT_EQ(post("/api/hardware").body, get("/api/hardware").body);
}

TEST_F(Serve, PageIsTheSourceDocumentByteForByte) {
  std::ifstream in(FORGELOOM_PAGE_HTML, std::ios::binary);
  ASSERT_TRUE(in) << FORGELOOM_PAGE_HTML;
  std::ostringstream source;
  source << in.rdbuf();
  // Non-ASCII text must survive the embedding unchanged.
  ASSERT_TRUE(has(source.str(), "Forgeloom \u2014 Velmora")) << "unexpected page source";

  serve();
  const HttpResult reply = get("/");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(reply.body.size(), source.str().size());
  EXPECT_TRUE(reply.body == source.str()) << "the served page differs from page.html";
}

TEST_F(Serve, FreshStatusAndHardware) {
  serve({"-home", "/h", "-worker", "w"});
  const std::string body = status();
  const std::string expectedStart =
      "{\n  \"running\": false,\n  \"worker\": \"w\",\n  \"home\": "
      "\"/h\",\n  \"chain_tip\": 0,\n  \"orders_seen\": 0,\n  "
      "\"committed\": 0,\n  \"submitted\": 0,\n  \"errors\": 0,\n  "
      "\"started_at\": \"";
  EXPECT_EQ(body.substr(0, expectedStart.size()), expectedStart) << body;
  EXPECT_TRUE(has(body,
                  "Z\",\n  \"recent_actions\": [],\n  \"energy_pending\": 0,\n  "
                  "\"energy_recorded\": 0,\n  \"energy_failed\": 0\n}"))
      << body;
  EXPECT_FALSE(has(body, "last_error") || has(body, "last_poll") || has(body, "energy_last"));

  const std::string hw = get("/api/hardware").body;
  EXPECT_EQ(hw.rfind("{\n  \"os\": \"" + std::string(kBuildOS) + "\",\n  \"arch\": \"", 0), 0u)
      << hw;
  for (const char* key : {"\"cpu_cores\": ", "\"go_version\": ", "\"hostname\": "}) {
    EXPECT_TRUE(has(hw, key)) << key;
  }
  // No graphics tool on PATH, and memory is never probed.
  EXPECT_FALSE(has(hw, "\"gpu\"") || has(hw, "mem_total") || has(hw, "mem_free")) << hw;
}

TEST_F(Serve, SettingsFileLoadedOverDefaultsAndFlagsOverrideNode) {
  struct Case {
    std::string file;      // absent when empty
    std::string expected;  // the GET body
  };
  const std::string defaults =
      "{\n  \"poll_seconds\": 10,\n  \"job_filter\": \"\",\n  \"min_bounty\": \"\",\n  "
      "\"cap_class\": \"cpu\",\n  \"stake\": \"100000000000000000000nulox\",\n  \"fees\": "
      "\"2000nulox\",\n  \"node\": \"tcp://n:1\",\n  \"chain_id\": \"velmoradev-1\"\n}";
  auto with = [&](const std::string& from, const std::string& to) {
    std::string text = defaults;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::vector<Case> cases{
      {"", defaults},
      {R"({"poll_seconds": 30})", with("10", "30")},
      {R"({"POLL_SECONDS": 30, "node": "tcp://file:9", "x": 1})", with("10", "30")},
      {R"({"fees": "9nulox", "poll_seconds": 30, )", defaults},
      {R"({"poll_seconds": "30", "fees": "9nulox"})", with("2000nulox", "9nulox")},
      {"\xEF\xBB\xBF{\"poll_seconds\": 30}", with("10", "30")},  // as Notepad saves it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    fs::remove(workDir_ / "forgeloom-settings.json");
    if (!c.file.empty()) writeSettingsFile(c.file);
    serve({"-node", "tcp://n:1"});
    EXPECT_EQ(get("/api/settings").body, c.expected);
    // Starting never writes the file.
    EXPECT_EQ(fs::exists(workDir_ / "forgeloom-settings.json"), !c.file.empty());
    if (!c.file.empty()) {
      EXPECT_EQ(settingsFile(), c.file);
    }
    server_->stop();
  }
}

TEST_F(Serve, SettingsSaveReplacesTheWholeRecordAndChecksTheRange) {
  serve();
  struct Case {
    std::string body;
    int status;
    std::string reply;
  };
  const std::string longBody = R"({"job_filter": ")" + std::string(20000, 'a') + R"("})";
  const std::vector<Case> cases{
      {"", 400, "bad json: EOF\n"},
      {"{\"poll_seconds\": ", 400, "bad json: unexpected EOF\n"},
      {"{\"poll_seconds\" 3}", 400, "bad json: invalid character '3' after object key\n"},
      {longBody, 400, "bad json: http: request body too large\n"},
      {R"({"poll_seconds": "30"})", 400,
       "bad json: json: cannot unmarshal string into Go struct field Settings.poll_seconds of "
       "type int64\n"},
      {R"({"poll_seconds": 1.5})", 400,
       "bad json: json: cannot unmarshal number 1.5 into Go struct field Settings.poll_seconds of "
       "type int64\n"},
      {R"({"stake": 5, "poll_seconds": 30})", 400,
       "bad json: json: cannot unmarshal number into Go struct field Settings.stake of type "
       "string\n"},
      {R"({"poll_seconds": 0})", 400, "poll_seconds out of range\n"},
      {R"({"poll_seconds": 3601})", 400, "poll_seconds out of range\n"},
      {R"({"poll_seconds": -5})", 400, "poll_seconds out of range\n"},
      {R"({"fees": "1nulox"})", 400, "poll_seconds out of range\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    const HttpResult reply = post("/api/settings", c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
  }
  EXPECT_FALSE(fs::exists(workDir_ / "forgeloom-settings.json"));

  // Both ends of the range are accepted; the last save wins, text after the value is not read.
  EXPECT_EQ(post("/api/settings", R"({"poll_seconds": 1})").body, kOk);
  EXPECT_EQ(post("/api/settings", R"({"POLL_SECONDS": 3600, "fees": null} trailing)").body, kOk);
  const std::string saved =
      "{\n  \"poll_seconds\": 3600,\n  \"job_filter\": \"\",\n  \"min_bounty\": \"\",\n  "
      "\"cap_class\": \"\",\n  \"stake\": \"\",\n  \"fees\": \"\",\n  \"node\": \"\",\n  "
      "\"chain_id\": \"\"\n}";
  EXPECT_EQ(get("/api/settings").body, saved);
  EXPECT_EQ(settingsFile(), saved);
  EXPECT_EQ(fs::status(workDir_ / "forgeloom-settings.json").permissions(), kSavedFilePerms);

  EXPECT_EQ(post("/api/settings", R"({"poll_seconds": 5, "job_filter": "<a&b>"})").status, 200);
  EXPECT_TRUE(has(settingsFile(), "\"job_filter\": \"\\u003ca\\u0026b\\u003e\""));
}

// The settings that the loop passes to the chain program as argument words: a value it would
// misread is refused at the door with the key named, and neither the settings nor the file change.
TEST_F(Serve, SettingsSaveRefusesValuesTheChainProgramWouldMisread) {
  const std::string file = R"({"poll_seconds": 30, "stake": "9nulox"})";
  writeSettingsFile(file);
  serve();
  const std::string before = get("/api/settings").body;
  const std::string flag = " begins with \"-\" and would be read as a flag by the chain program\n";
  struct Case {
    std::string body;
    std::string reply;
  };
  const Case cases[] = {
      {R"({"poll_seconds": 30, "stake": "--home=/etc"})", "stake \"--home=/etc\"" + flag},
      {R"({"poll_seconds": 30, "fees": "1\u0000nulox"})",
       "fees \"1\\x00nulox\" holds a NUL character, which would cut the argument short\n"},
      {R"({"poll_seconds": 30, "node": "tcp://n:1\n"})",
       "node \"tcp://n:1\\n\" holds a control character\n"},
      {R"({"poll_seconds": 30, "chain_id": "-c"})", "chain_id \"-c\"" + flag},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const HttpResult reply = post("/api/settings", c.body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, c.reply);
    EXPECT_EQ(get("/api/settings").body, before);
    EXPECT_EQ(settingsFile(), file);
  }
  // Settings that never reach the chain program keep any text.
  EXPECT_EQ(
      post("/api/settings",
           R"({"poll_seconds": 30, "job_filter": "-x", "min_bounty": "-1", "cap_class": "-"})")
          .body,
      kOk);
}

// A settings file edited by hand is read as it stands, and the serve flags are taken as given,
// but the step of the loop that would pass a misread value fails with the setting named, and the
// chain program never sees it.
TEST_F(Serve, LoopRefusesValuesTheChainProgramWouldMisread) {
  respond("query-work-orders", "[" + order("42") + "]");
  const std::string flag =
      " begins with \\\"-\\\" and would be read as a flag by the chain program; not passed on\"";
  struct Case {
    std::string file;
    Words flags;
    std::string lastError;
    std::size_t calls;  // chain runs: 1 is the listing alone
  };
  const Case cases[] = {
      {R"({"poll_seconds": 3600, "stake": "--home=/etc"})",
       {},
       R"("last_error": "commit: stake \"--home=/etc\")" + flag,
       1},
      {R"({"poll_seconds": 3600, "fees": "9nulox\u0007"})",
       {},
       R"("last_error": "commit: fees \"9nulox\\a\" holds a control character; not passed on")",
       1},
      {R"({"poll_seconds": 3600})", {"-node=-n"}, R"("last_error": "poll: node \"-n\")" + flag, 0},
      {R"({"poll_seconds": 3600})",
       {"-home=-h"},
       R"("last_error": "commit: home \"-h\")" + flag,
       1},
  };
  std::size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lastError);
    writeSettingsFile(c.file);
    Words args{"-home", "H", "-worker", "w"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    serve(args);
    EXPECT_EQ(post("/api/run/start").body, kOk);
    waitStatusHas(c.lastError);
    server_->stop();
    const std::vector<Words> seen = calls();
    ASSERT_EQ(seen.size(), before + c.calls);
    if (c.calls == 1) {
      EXPECT_EQ(seen.back()[0], "query");
    }
    before = seen.size();
  }
}

// Cut-off state and settings files: each is told once (the settings also on standard error),
// neither is overwritten, and each is kept aside under a dated name.
TEST_F(Serve, CutOffStateAndSettingsFilesAreToldAndKeptAside) {
  const std::string cutState = R"({"pending": {}, "recorded": 4, )";
  const std::string cutSettings = R"({"stake": "5nulox", )";
  std::ofstream(workDir_ / "forgeloom-energy-state.json", std::ios::binary) << cutState;
  writeSettingsFile(cutSettings);
  respond("query-work-orders", "[]");
  serveConfigured();
  const std::string settingsLine =
      "settings: forgeloom-settings.json unreadable (unexpected end of JSON input); defaults in "
      "force; the next save keeps it aside";
  EXPECT_TRUE(has(status(), settingsLine));
  EXPECT_EQ(settingsFile(), cutSettings);

  const std::string stateLine =
      "energy: state file unreadable (unexpected end of JSON input); moved aside to "
      "forgeloom-energy-state.json.unreadable-";
  EXPECT_EQ(post("/api/run/start").body, kOk);
  waitStatusHas(stateLine);
  EXPECT_EQ(post("/api/run/stop").body, kOk);
  EXPECT_EQ(post("/api/run/start").body, kOk);  // the store is kept: not told again
  EXPECT_EQ(post("/api/settings", R"({"poll_seconds": 30})").body, kOk);
  EXPECT_TRUE(has(settingsFile(), "\"poll_seconds\": 30,"));
  const std::string body = status();
  EXPECT_EQ(body.find(stateLine), body.rfind(stateLine)) << body;

  std::vector<std::string> keptAside;
  for (const auto& entry : fs::directory_iterator(workDir_)) {
    const std::string name = entry.path().filename().string();
    if (!has(name, ".unreadable-")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    keptAside.push_back(content.str());
  }
  std::sort(keptAside.begin(), keptAside.end());
  EXPECT_EQ(keptAside, (std::vector<std::string>{cutState, cutSettings}));
  const Finished stopped = server_->stop();
  EXPECT_TRUE(has(stopped.err, settingsLine + "\n")) << stopped.err;
}

TEST_F(Serve, UnwritableSettingsFileKeepsTheNewSettingsInMemory) {
  fs::create_directory(workDir_ / "forgeloom-settings.json");
  serve();
  const HttpResult reply = post("/api/settings", R"({"poll_seconds": 42})");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body.rfind("persist: ", 0), 0u) << reply.body;
  EXPECT_TRUE(has(get("/api/settings").body, "\"poll_seconds\": 42,"));
}

TEST_F(Serve, CrossSiteRequestsAreRefused) {
  serve();
  const std::string self = "127.0.0.1:" + std::to_string(port_);
  struct Case {
    std::string headers;
    int status;
  };
  const std::vector<Case> cases{
      {"", 200},
      {"Origin: http://" + self + "\r\n", 200},
      {"Host: localhost:" + std::to_string(port_) + "\r\n", 200},
      {"Host: [::1]:" + std::to_string(port_) + "\r\n", 200},
      {"Host: 10.1.2.3\r\nOrigin: http://10.1.2.3\r\n", 200},
      {"Origin: http://evil.example\r\n", 403},
      {"Origin: null\r\n", 403},
      {"Host: evil.example:" + std::to_string(port_) + "\r\n", 403},
      {"Host: evil.example\r\nOrigin: http://evil.example\r\n", 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    const HttpResult reply = httpRequest(port_, "POST", "/api/run/stop", "", c.headers);
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
      EXPECT_EQ(reply.body.back(), '\n');
    }
  }
  // A refused start starts nothing.
  EXPECT_EQ(
      httpRequest(port_, "POST", "/api/run/start", "", "Origin: http://evil.example\r\n").status,
      403);
  EXPECT_TRUE(has(status(), "\"running\": false"));
}

TEST_F(Serve, LoopCountsFeedsAndCallsTheChain) {
  respond("query-work-orders", "[" + order("42") + "," + order("7", "OPEN", "ZK_PROOF") + "," +
                                   order("8", "ORDER_STATUS_OPEN", "JOB_OTHER") + "," +
                                   order("x9") + "]");
  respond("tx-work-commit-work-7", "boom", 1);
  respond("keys-show", "velmora1worker\n");
  writeSettingsFile(R"({"poll_seconds": 3600, "fees": "3nulox", "stake": "9nulox"})");
  serveConfigured();
  EXPECT_EQ(post("/api/run/start").body, kOk);
  EXPECT_EQ(post("/api/run/start").body, "{\n  \"note\": \"already running\",\n  \"ok\": true\n}");
  // The pass's last line: the stamp of its last order.
  const std::string body = waitStatusHas("\"energy: bad order id \\\"x9\\\"; not stamped\"");
  EXPECT_TRUE(has(body, "\"running\": true,")) << body;
  EXPECT_TRUE(has(body,
                  "\"orders_seen\": 3,\n  \"committed\": 2,\n  \"submitted\": 2,\n  "
                  "\"errors\": 1,\n  \"last_error\": \"commit: exit status 1\",\n  "
                  "\"last_poll\": \""))
      << body;
  EXPECT_TRUE(has(body,
                  "\"recent_actions\": [\n    \"energy: bad order id \\\"x9\\\"; not "
                  "stamped\",\n    \"submitted result 08140b5b\u2026 for order x9\",\n    "
                  "\"committing order x9 (bounty 5nulox)\",\n    \"committing order 7 "
                  "(bounty 5nulox)\",\n    \"\u23f3 energy pending for order 42\",\n    "
                  "\"submitted result 08140b5b\u2026 for order 42\",\n    \"committing "
                  "order 42 (bounty 5nulox)\"\n  ],"))
      << body;

  const std::vector<Words> seen = calls();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], (Words{"query", "work", "orders", "--node", "tcp://127.0.0.1:26660",
                            "--chain-id", "velmoradev-1", "--output", "json"}));
  EXPECT_EQ(Words(seen[1].begin(), seen[1].begin() + 10),
            (Words{"tx", "work", "commit-work", "42", "9nulox", "--from", "w", "--fees", "3nulox",
                   "--yes"}));
}

// Feed lines carry the order's id and bounty as the chain lists them, control characters
// escaped: each stays one line.
TEST_F(Serve, ChainTextInTheFeedHasItsControlCharactersEscaped) {
  respond("query-work-orders",
          R"([{"id":"7\nx","status":"OPEN","job_type":"ZK_PROOF","spec_hash":"ab",)"
          R"("bounty_amount":"5\u001b[31m","bounty_denom":"nulox\u0085\t"}])");
  writeSettingsFile(R"({"poll_seconds": 3600})");
  serveConfigured();
  EXPECT_EQ(post("/api/run/start").body, kOk);
  const std::string body = waitStatusHas("not stamped");
  // In the JSON reply each backslash of an escape is written twice; the order id in the energy
  // line was quoted, so its escape is not escaped again.
  EXPECT_TRUE(has(body, R"("recent_actions": [)"
                        "\n    "
                        R"("energy: bad order id \"7\\nx\"; not stamped",)"
                        "\n    "
                        R"("submitted result 08140b5b… for order 7\\nx",)"
                        "\n    "
                        R"x("committing order 7\\nx (bounty 5\\x1b[31mnulox\\u0085\t)")x"
                        "\n  ],"))
      << body;
}

TEST_F(Serve, ListingFailuresAndUnconfiguredWorker) {
  respond("query-work-orders.1", "", 3);
  respond("query-work-orders", "not json");
  writeSettingsFile(R"({"poll_seconds": 1})");
  serveConfigured();
  EXPECT_EQ(post("/api/run/start").body, kOk);
  const std::string failedPoll = waitStatusHas("\"last_error\": \"poll: exit status 3\"");
  EXPECT_TRUE(has(failedPoll, "\"last_poll\": \"")) << failedPoll;
  const std::string failedParse = waitStatusHas("\"last_error\": \"parse: ");
  EXPECT_TRUE(has(failedParse, "\"errors\": 2,") || has(failedParse, "\"errors\": 3,"));
  // A listing run that failed moves the poll time; one that could not be decoded leaves it where
  // it was, though the passes are a second apart.
  const auto pollOf = [](const std::string& text) {
    const std::size_t at = text.find("\"last_poll\"");
    return at == std::string::npos ? std::string() : text.substr(at, 35);
  };
  EXPECT_NE(pollOf(failedParse), "");
  EXPECT_TRUE(has(waitStatusHas("\"errors\": 4,"), pollOf(failedPoll)));
  EXPECT_EQ(post("/api/run/stop").body, kOk);
  EXPECT_TRUE(has(status(), "\"running\": false,"));

  // A start empties the last error and keeps the counters.
  respond("query-work-orders", "[]");
  EXPECT_EQ(post("/api/run/start").body, kOk);
  const std::string restarted = status();
  EXPECT_FALSE(has(restarted, "last_error")) << restarted;
  EXPECT_FALSE(has(restarted, "\"errors\": 0,")) << restarted;
}

TEST_F(Serve, UnconfiguredHomeRunsNoChainCommand) {
  writeSettingsFile(R"({"poll_seconds": 1})");
  serve({"-worker", "w"});
  EXPECT_EQ(post("/api/run/start").body, kOk);
  const std::string body = waitStatusHas("\"errors\": 2,");
  EXPECT_TRUE(has(body,
                  "\"last_error\": \"worker/home not configured (start via `forgeloom "
                  "serve -home \u2026 -worker \u2026`)\""))
      << body;
  EXPECT_FALSE(has(body, "last_poll"));
  EXPECT_EQ(callCount(), 0u);
}

TEST_F(Serve, StopDuringAPassFinishesThePassThenStartRunsAgain) {
  respond("query-work-orders", "[" + order("42") + "]");
  respond("keys-show", "velmora1worker\n");
  delayChain("tx-work-commit-work", 1500);
  writeSettingsFile(R"({"poll_seconds": 3600})");
  serveConfigured();
  EXPECT_EQ(post("/api/run/start").body, kOk);
  waitStatusHas("\"orders_seen\": 1,");
  EXPECT_EQ(post("/api/run/stop").body, kOk);
  EXPECT_TRUE(has(status(), "\"running\": false,"));
  // The pass still runs to its end: the order is submitted and stamped after the stop.
  const std::string finished = waitStatusHas("\"energy_pending\": 1");
  EXPECT_TRUE(has(finished, "\"submitted\": 1,")) << finished;
  EXPECT_TRUE(has(finished, "\"running\": false,")) << finished;

  // Started again: a new pass lists at once, despite the hour-long interval of the first task.
  EXPECT_EQ(post("/api/run/start").body, kOk);
  waitStatusHas("\"orders_seen\": 2,");
  std::size_t listings = 0;
  for (const Words& call : calls()) {
    listings += call.size() > 2 && call[0] == "query" && call[1] == "work" ? 1 : 0;
  }
  EXPECT_EQ(listings, 2u);
}

// Quick starts and stops over HTTP: passes never overlap, and once the last stop is given only
// the pass then in flight may still commit.
TEST_F(Serve, QuickStartsAndStopsRunOnePassAtATime) {
  respond("query-work-orders", "[" + order("42") + "]");
  respond("keys-show", "velmora1worker\n");
  delayChain("tx-work-commit-work", 200);
  writeSettingsFile(R"({"poll_seconds": 3600})");
  serveConfigured();
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(post("/api/run/start").body, kOk);
    ASSERT_EQ(post("/api/run/stop").body, kOk);
  }
  // Transactions of one kind made through the given node.
  const auto runs = [this](const std::string& kind, const std::string& node) {
    std::size_t n = 0;
    for (const Words& call : calls()) {
      const auto flag = std::find(call.begin(), call.end(), "--node");
      const bool viaNode = flag != call.end() && flag + 1 != call.end() && flag[1] == node;
      n += call.size() > 2 && call[2] == kind && viaNode ? 1 : 0;
    }
    return n;
  };
  const auto commits = [&](const std::string& node) { return runs("commit-work", node); };
  const std::size_t committedAtLastStop = commits("tcp://127.0.0.1:26660");

  // A later task lists with another node: it gets its turn only after the pass in flight ended.
  ASSERT_EQ(post("/api/settings", R"({"poll_seconds": 3600, "node": "tcp://later:1"})").status,
            200);
  ASSERT_EQ(post("/api/run/start").body, kOk);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (runs("submit-result", "tcp://later:1") == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(commits("tcp://later:1"), 1u);
  EXPECT_LE(commits("tcp://127.0.0.1:26660"), committedAtLastStop + 1);

  // Every pass runs whole before the next lists: its listing, then (unless a stop came before
  // its order) the commit and the submit.
  std::vector<std::string> kinds;
  for (const Words& call : calls()) {
    // The listings, commits and submits.
    if (call.size() > 2 && call[1] == "work") kinds.push_back(call[2]);
  }
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (kinds[i] != "commit-work") continue;
    ASSERT_GT(i, 0u);
    ASSERT_LT(i + 1, kinds.size());
    EXPECT_EQ(kinds[i - 1], "orders") << i;
    EXPECT_EQ(kinds[i + 1], "submit-result") << i;
  }
}

// A restarted dashboard's metrics show the state file's energy figures before its loop is
// started (a rate over the restart must not count every earlier record again), and it takes no
// lock for it. Its status shows them from the end of the first sweep, 0 until then.
TEST_F(Serve, EnergyFiguresOfTheStateFileShowInTheMetricsFromTheStart) {
  std::ofstream(workDir_ / "forgeloom-energy-state.json")
      << R"({"pending":{"3":{"order_id":3}},"recorded":5,"failed":2})";
  respond("query-work-orders", "[]");
  std::ofstream(chainDir_ / "query-work-orders.sleep") << 500;
  writeSettingsFile(R"({"poll_seconds": 3600})");
  serveConfigured();
  const std::string body = status();
  EXPECT_TRUE(has(body, "\"running\": false,")) << body;
  const std::string zero =
      "\"energy_pending\": 0,\n  \"energy_recorded\": 0,\n  \"energy_failed\": 0\n";
  EXPECT_TRUE(has(body, zero)) << body;
  EXPECT_TRUE(has(get("/metrics").body, "forgeloom_energy_recorded_total 5\n"));
  EXPECT_FALSE(fs::exists(workDir_ / "forgeloom-energy-state.json.lock"));

  EXPECT_EQ(post("/api/run/start").body, kOk);
  EXPECT_TRUE(has(status(), zero)) << "shown before the first sweep";
  const std::string swept =
      waitStatusHas("\"energy_pending\": 1,\n  \"energy_recorded\": 5,\n  \"energy_failed\": 2\n");
  EXPECT_TRUE(has(swept, "\"last_poll\"")) << swept;
}

// A stop lets the pass in flight finish, its paged listing included; a start right after it
// runs the next pass once that one has ended, never beside it.
TEST_F(Serve, AStopLetsThePagedWalkFinishAndAStartNeverOverlapsIt) {
  std::string listing;
  for (int id = 1; id <= 5; ++id) listing += order(std::to_string(id), "ORDER_STATUS_PAID") + "\n";
  std::ofstream(chainDir_ / "query-work-orders.listing") << listing;
  std::ofstream(chainDir_ / "query-work-orders.page-max") << 1;
  std::ofstream(chainDir_ / "query-work-orders.page-sleep") << 300;
  writeSettingsFile(R"({"poll_seconds": 3600})");
  serveConfigured();
  EXPECT_EQ(post("/api/run/start").body, kOk);
  const auto listings = [this] {
    std::vector<Words> found;
    for (const Words& call : calls()) {
      if (call[0] == "query") found.push_back(call);
    }
    return found;
  };
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (listings().empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(post("/api/run/stop").body, kOk);
  EXPECT_EQ(post("/api/run/start").body, kOk);
  until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (listings().size() < 6 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::vector<Words> runs = listings();
  ASSERT_GE(runs.size(), 6u);
  const auto paged = [](const Words& run) {
    return std::find(run.begin(), run.end(), "--offset") != run.end();
  };
  EXPECT_FALSE(paged(runs[0]));
  for (std::size_t i = 1; i < 5; ++i) EXPECT_TRUE(paged(runs[i])) << "the walk ended at page " << i;
  EXPECT_FALSE(paged(runs[5])) << "the next pass lists from its first page";
}

// The status says stopped at once, while the pass in progress walks its listing to the end: the
// metrics tell when the loop has come to rest, so that its figures can be read at a quiet point.
TEST_F(Serve, TheMetricsTellWhenThePassAStopLetsFinishHasEnded) {
  std::string listing;
  for (int id = 1; id <= 5; ++id) listing += order(std::to_string(id), "ORDER_STATUS_PAID") + "\n";
  std::ofstream(chainDir_ / "query-work-orders.listing") << listing;
  std::ofstream(chainDir_ / "query-work-orders.page-max") << 1;
  std::ofstream(chainDir_ / "query-work-orders.page-sleep") << 1000;
  writeSettingsFile(R"({"poll_seconds": 3600})");
  serveConfigured();
  const auto pages = [this] {
    std::size_t found = 0;
    for (const Words& call : calls()) found += call[0] == "query";
    return found;
  };
  const auto inProgress = [this] {
    const std::string text = get("/metrics").body;
    if (has(text, "forgeloom_pass_in_progress 1\n")) return 1;
    if (has(text, "forgeloom_pass_in_progress 0\n")) return 0;
    return -1;
  };
  EXPECT_EQ(inProgress(), 0);
  EXPECT_EQ(post("/api/run/start").body, kOk);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pages() == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(post("/api/run/stop").body, kOk);
  EXPECT_TRUE(has(status(), "\"running\": false,"));
  const int justAfter = inProgress();
  // Read before the walk's last page was asked for, the pass was still in progress.
  if (pages() < 5) {
    EXPECT_EQ(justAfter, 1);
  }
  until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int now = justAfter;
  while (now != 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    now = inProgress();
  }
  ASSERT_EQ(now, 0);
  EXPECT_EQ(pages(), 5u) << "the metrics said at rest before the walk ended";
}

// A dashboard beside a worker in the same folder refuses to start its loop and says why; once
// the worker is gone the start works.
TEST_F(Serve, StartIsRefusedWhileAnotherProcessHoldsTheEnergyState) {
  respond("query-work-orders", "[]");
  writeSettingsFile(R"({"poll_seconds": 3600})");
  auto worker = start({"run", "-poll", "1h"});
  ASSERT_TRUE(worker->waitForOutContaining("poll=1h0m0s\n"));
  // The worker is killed once its pass's listing run has begun: a kill while it starts a child
  // would leave the lock with the child until its exec closes it, and the start below would be
  // refused for a moment.
  ASSERT_TRUE(worker->waitForOut([&](const std::string&) { return callCount() > 0; }));
  serveConfigured();
  EXPECT_EQ(post("/api/run/start").body, kOk);
  const std::string reason = "loop not started: another forgeloom (process " +
                             std::to_string(worker->pid()) +
                             ") is using this folder's energy state file "
                             "forgeloom-energy-state.json";
  const std::string refused = status();
  EXPECT_TRUE(has(refused, "\"running\": false,")) << refused;
  EXPECT_TRUE(has(refused, "\"last_error\": \"" + reason + "\",")) << refused;
  EXPECT_TRUE(has(refused, "\"recent_actions\": [\n    \"" + reason + "\"\n  ]")) << refused;

  EXPECT_EQ(worker->stop(StopBy::kill).exitStatus, kKilledStatus);
  const std::size_t listings = callCount();
  EXPECT_EQ(post("/api/run/start").body, kOk);
  const std::string started = status();
  EXPECT_TRUE(has(started, "\"running\": true,")) << started;
  EXPECT_FALSE(has(started, "last_error")) << started;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (callCount() == listings && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GT(callCount(), listings);
}

#ifndef _WIN32
// Room for a thousand connections on both ends (the server inherits the limit). Windows has no
// such per-process limit on sockets.
void raiseDescriptorLimit() {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_GE(limit.rlim_cur, 2200u);
}
#else
void raiseDescriptorLimit() {}
#endif

// Under Wine both ends of every connection are descriptors of the one wineserver process, which
// raises its own limit to the hard one; a hard limit of 1024 runs out after about 460.
constexpr const char* kConnectionRoom =
    "a thousand connections need a hard open-files limit of at least 2200 (ulimit -Hn), under "
    "Wine too";

TEST_F(Serve, IdleAndSlowConnectionsDoNotHoldUpRequests) {
  raiseDescriptorLimit();
  ASSERT_FALSE(HasFatalFailure());
  serve();
  std::vector<Connection> idle;
  for (int i = 0; i < 1000; ++i) {
    SCOPED_TRACE(i);
    idle.emplace_back(port_);
    ASSERT_TRUE(idle.back().connected()) << kConnectionRoom;
    if (i % 2 == 1) {
      ASSERT_TRUE(idle.back().send("GET /api/status HTTP/1.1\r\nHo")) << kConnectionRoom;
    }
  }
  const HttpResult reply = get("/api/status");
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(has(reply.body, "\"running\": false"));
  // A header that never completes is cut off by the server's header deadline.
  EXPECT_EQ(idle[1].receiveToEnd(), std::optional<std::string>(""));
}

#ifndef _WIN32
// A flood of connections, more than the server may hold open files, leaves the work loop the
// file handles its chain runs need: the server holds fewer connections than its limit and leaves
// the rest waiting to be accepted.
TEST_F(Serve, ConnectionFloodLeavesHandlesForChainRuns) {
  constexpr int kOpenFiles = 160;
  const char* const prlimit = "/usr/bin/prlimit";
  if (!fs::exists(prlimit)) GTEST_SKIP() << "no prlimit to start the server with a low limit";
  raiseDescriptorLimit();
  ASSERT_FALSE(HasFatalFailure());
  respond("query-work-orders", "[]");
  writeSettingsFile(R"({"poll_seconds": 1})");
  port_ = freePort();
  server_ = std::make_unique<Running>(
      Words{"--nofile=" + std::to_string(kOpenFiles) + ":" + std::to_string(kOpenFiles),
            FORGELOOM_BINARY, "serve", "-http", "127.0.0.1:" + std::to_string(port_), "-home", "H",
            "-worker", "w"},
      workDir_,
      std::vector<std::string>{"PATH=" + hostPath(FORGELOOM_CHAIN_DIR),
                               "SCRIPTED_CHAIN_DIR=" + chainDir_.string()},
      prlimit);
  ASSERT_TRUE(server_->waitForOutContaining("forgeloom GUI v2: http://127.0.0.1:"));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!portAccepts(port_)) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the dashboard never listened";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(post("/api/run/start").body, kOk);

  // Kept-alive connections, each with a request answered and its reply never read.
  std::vector<Connection> flood;
  for (int i = 0; i < kOpenFiles + 40; ++i) {
    flood.emplace_back(port_);
    ASSERT_TRUE(flood.back().connected());
    ASSERT_TRUE(flood.back().send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  }
  const std::size_t before = callCount();
  const auto passes = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (callCount() < before + 3) {
    ASSERT_LT(std::chrono::steady_clock::now(), passes) << "the loop stopped calling the chain";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  flood.clear();
  const std::string body = status();
  EXPECT_TRUE(has(body, "\"errors\": 0,")) << body;
  EXPECT_FALSE(has(body, "last_error")) << body;
}
#endif

#ifndef _WIN32
// After a termination request the process ends once the order in flight has finished: a start
// then would start nothing, and its reply says so instead of "ok".
TEST_F(Serve, AStartWhileTheProcessEndsIsRefused) {
  respond("query-work-orders", "[" + order("1") + "]");
  respond("keys-show", "velmora1worker\n");
  respond("tx-work-commit-work", "{}");
  delayChain("tx-work-commit-work", 10000);
  serveConfigured();
  ASSERT_EQ(post("/api/run/start").body, kOk);
  const auto committing = [](const Words& call) {
    return call.size() > 2 && call[2] == "commit-work";
  };
  ASSERT_TRUE(server_->waitForOut([&](const std::string&) {
    const std::vector<Words> runs = calls();
    return std::any_of(runs.begin(), runs.end(), committing);
  })) << "the commit never started";

  ::kill(static_cast<pid_t>(server_->pid()), SIGTERM);
  // The request is heard on a thread of its own: a start may come before it.
  HttpResult refused;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    refused = post("/api/run/start");
    if (refused.status == 503) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, "the program is shutting down\n");
  EXPECT_EQ(refused.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(server_->wait().exitStatus, kStoppedStatus);
}
#endif

}  // namespace
}  // namespace forgeloom::e2e
