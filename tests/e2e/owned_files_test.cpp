// The files forgeloom keeps in its working folder, as the operator may have left them: a lock
// file that is a link to a file elsewhere, a state or settings file marked read-only. The real
// binary, in `run` and in `serve`, writes each only as far as the file itself allows.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/harness.h"
#include "e2e/http_client.h"

namespace forgeloom::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStateFile = "forgeloom-energy-state.json";
constexpr const char* kLockFile = "forgeloom-energy-state.json.lock";
constexpr const char* kSettingsFile = "forgeloom-settings.json";

constexpr fs::perms kReadOnly =
    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;

bool has(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// What the file's own permissions say of it: read-only or not (all Windows can tell), and on
// POSIX its whole mode.
fs::perms permsOf(const fs::path& path) {
  return fs::status(path).permissions();
}

class OwnedFiles : public ChainTest {
 protected:
  void TearDown() override {
    server_.reset();
    ChainTest::TearDown();
  }

  void serve() {
    port_ = freePort();
    server_ = start(
        {"serve", "-http", "127.0.0.1:" + std::to_string(port_), "-home", "H", "-worker", "w"});
    ASSERT_TRUE(server_->waitForOutContaining("forgeloom GUI v2: http://127.0.0.1:"));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!portAccepts(port_)) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the dashboard never listened";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  HttpResult get(const std::string& path) { return httpRequest(port_, "GET", path); }
  HttpResult post(const std::string& path, const std::string& body = "") {
    return httpRequest(port_, "POST", path, body);
  }

  int port_ = 0;
  std::unique_ptr<Running> server_;
};

// A lock file that is a symbolic link to a file elsewhere: neither `run` nor the dashboard's
// start takes the lock through it, both say why, naming the file, and the file it points at
// keeps its content.
TEST_F(OwnedFiles, ALockFileThatIsALinkIsNeverWrittenThrough) {
  const fs::path victim = root_ / "victim.txt";
  writeFile(victim, "precious content\n");
  std::error_code linked;
  fs::create_symlink(victim, workDir_ / kLockFile, linked);
  if (linked) GTEST_SKIP() << "no symbolic links here: " << linked.message();
  respond("query-work-orders", "[]");
  writeFile(workDir_ / kSettingsFile, R"({"poll_seconds": 3600})");
  const std::string why = "cannot lock this folder's energy state file " + std::string(kStateFile) +
                          ": " + kLockFile +
                          " is a symbolic link; only a regular file is used as the lock file "
                          "(remove it and start again)";

  const Finished run = runToEnd({"run", "-poll", "1h"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.err, "forgeloom: " + why + "\n");
  EXPECT_EQ(callCount(), 0u);
  EXPECT_EQ(contentOf(victim), "precious content\n");

  serve();
  EXPECT_EQ(post("/api/run/start").status, 200);
  const std::string status = get("/api/status").body;
  EXPECT_TRUE(has(status, "\"running\": false,")) << status;
  EXPECT_TRUE(has(status, "\"last_error\": \"loop not started: " + why + "\",")) << status;
  EXPECT_EQ(callCount(), 0u);
  EXPECT_EQ(contentOf(victim), "precious content\n");
  EXPECT_TRUE(fs::is_symlink(workDir_ / kLockFile));
}

// A state file marked read-only is not replaced behind its back (as root too, whom the system
// would let write it): it keeps its content and mode, the worker says the state was not saved,
// and the entry lives on in memory, saved as soon as the file may be written again.
TEST_F(OwnedFiles, AReadOnlyStateFileIsNotReplaced) {
  const fs::path state = workDir_ / kStateFile;
  const std::string kept = R"({"pending": {}, "recorded": 2, "failed": 0})";
  writeFile(state, kept);
  fs::permissions(state, kReadOnly);
  const fs::perms mode = permsOf(state);
  respond("query-work-orders", R"([{"id":"5","status":"OPEN","job_type":"ZK_PROOF"}])");
  respond("keys-show", "velmora1worker\n");
  auto worker = start({"run", "-poll", "20ms"});

  ASSERT_TRUE(worker->waitForOut([](const std::string& out) {
    const std::size_t pending = out.find("\u23f3 energy pending for order 5 (");
    return pending != std::string::npos &&
           out.find("energy: state not saved: ", pending) != std::string::npos;
  })) << contentOf(state);
  EXPECT_EQ(contentOf(state), kept);
  EXPECT_EQ(permsOf(state), mode);

  fs::permissions(state, fs::perms::owner_write, fs::perm_options::add);
  const bool saved = worker->waitForOut([&](const std::string&) {
    return has(contentOf(state), "\"5\": {\n      \"order_id\": 5,");
  });
  const Finished stopped = worker->stop();
  EXPECT_TRUE(saved) << stopped.out;
  EXPECT_TRUE(has(contentOf(state), "\"recorded\": 2,")) << contentOf(state);
  const std::size_t told = stopped.out.find("energy: state not saved: ");
  ASSERT_NE(told, std::string::npos);
  const std::string line = stopped.out.substr(told, stopped.out.find('\n', told) - told);
  EXPECT_TRUE(has(line, kStateFile) && has(line, "read-only")) << line;
}

// A settings file marked read-only: the save answers 500 with "persist: " and the reason, the
// file stays as it was, and the new settings are in force all the same.
TEST_F(OwnedFiles, AReadOnlySettingsFileMakesTheSaveAnswer500) {
  const fs::path settings = workDir_ / kSettingsFile;
  const std::string kept = R"({"poll_seconds": 3600})";
  writeFile(settings, kept);
  fs::permissions(settings, kReadOnly);
  const fs::perms mode = permsOf(settings);
  serve();

  const HttpResult reply = post("/api/settings", R"({"poll_seconds": 42})");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body.rfind("persist: ", 0), 0u) << reply.body;
  EXPECT_TRUE(has(reply.body, kSettingsFile) && has(reply.body, "read-only")) << reply.body;
  EXPECT_TRUE(has(get("/api/settings").body, "\"poll_seconds\": 42,"));
  EXPECT_EQ(contentOf(settings), kept);
  EXPECT_EQ(permsOf(settings), mode);
  // Windows deletes no read-only file, so the test's folder could not be removed.
  fs::permissions(settings, fs::perms::owner_write, fs::perm_options::add);
}

// The worker's address is what `keys show` printed first, as long as it begins with the chain's
// prefix: the prefix alone, capitals, "_" and "." after it are the chain's business.
TEST_F(OwnedFiles, AnyAddressWithTheChainsPrefixIsStamped) {
  respond("query-work-orders", R"([{"id":"5","status":"OPEN","job_type":"ZK_PROOF"}])");
  respond("keys-show", "velmora1Ab_c.D\n");
  auto worker = start({"run", "-poll", "1h"});
  ASSERT_TRUE(worker->waitForOutContaining("\u23f3 energy pending for order 5 ("));
  const Finished stopped = worker->stop();
  EXPECT_FALSE(has(stopped.out, "cannot resolve worker address")) << stopped.out;
  EXPECT_TRUE(has(contentOf(workDir_ / kStateFile), "\"worker_addr\": \"velmora1Ab_c.D\","));
}

}  // namespace
}  // namespace forgeloom::e2e
