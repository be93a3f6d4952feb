// Whatever the chain program does or prints, the loop writes its error line and goes on with
// the next pass.
#include <csignal>
#include <filesystem>
#include <fstream>

#include "e2e/harness.h"
#include "support/temp_path.h"

namespace forgeloom::e2e {
namespace {

class BadInput : public ChainTest {
 protected:
  // Runs passes without pause until the listing has been asked for twice, and gives the output.
  std::string twoPasses(const std::vector<std::string>& environment = {}) {
    auto worker = environment.empty() ? start({"run", "-poll", "0"})
                                      : std::make_unique<Running>(Words{"run", "-poll", "0"},
                                                                  workDir_, environment);
    const bool sawTwo = worker->waitForOut([](const std::string& out) {
      return out.find("error") != out.rfind("error");  // two error lines
    });
    EXPECT_TRUE(sawTwo);
    return worker->stop().out;
  }

  static std::string firstErrorLine(const std::string& out) {
    const std::size_t start = out.find('\n') + 1;
    return out.substr(start, out.find('\n', start) - start);
  }
};

TEST_F(BadInput, ListingsThatDoNotParse) {
  struct Case {
    std::string name;
    std::string listing;
    std::string line;
  };
  const Case cases[] = {
      {"empty", "", "parse error: unexpected end of JSON input (raw: )"},
      {"truncated", R"({"orders":[{"id":"1")",
       R"(parse error: unexpected end of JSON input (raw: {"orders":[{"id":"1"))"},
      // The raw bytes are shown escaped: a control byte or a stray byte of a broken sequence
      // never reaches the terminal.
      {"binary", std::string("\x00\xff\x01", 3),
       R"(parse error: invalid character '\x00' looking for beginning of value (raw: \x00\xff\x01))"},
      {"number id", R"({"orders":[{"id":17}]})",
       "parse error: json: cannot unmarshal object into Go value of type []main.jsonOrder "
       R"((raw: {"orders":[{"id":17}]}))"},
      {"trailing", "[] x", "parse error: invalid character 'x' after top-level value (raw: [] x)"},
  };
  for (const Case& c : cases) {
    respond("query-work-orders", c.listing);
    EXPECT_EQ(firstErrorLine(twoPasses()), c.line) << c.name;
  }
}

TEST_F(BadInput, HugeAndDeeplyNestedListings) {
  std::string deep(100000, '[');
  respond("query-work-orders", deep);
  const std::string expected = "parse error: invalid character '[' exceeded max depth (raw: ";
  EXPECT_EQ(firstErrorLine(twoPasses()), expected + std::string(300, '[') + ")");
  const std::size_t callsBefore = callsButTxQueries().size();

  // 50 MB: a valid listing with one eligible order at the end, the rest padding orders.
  std::string huge = R"({"orders":[)";
  const std::string filler =
      R"({"id":"1","status":"ORDER_STATUS_PAID","job_type":"JOB_ZK_PROOF","spec_hash":")" +
      std::string(64, 'a') + R"(","bounty_amount":"1","bounty_denom":"nulox"},)";
  while (huge.size() < 50'000'000) huge += filler;
  huge += R"({"id":"77","status":"OPEN","job_type":"ZK_PROOF","spec_hash":"x"}]})";
  respond("query-work-orders", huge);
  auto worker = start({"run", "-poll", "1h", "-energy=false"});
  ASSERT_TRUE(worker->waitForOutContaining("for order 77\n"));
  // The listing, one commit, one submit.
  EXPECT_EQ(callsButTxQueries().size() - callsBefore, 3u);
}

TEST_F(BadInput, ChainProgramThatFails) {
  respond("query-work-orders", "partial output");
#ifdef _WIN32
  // A Windows program that crashes ends with its NTSTATUS as exit status.
  std::ofstream(chainDir_ / "query-work-orders.exit") << "0xc0000005";
  EXPECT_EQ(firstErrorLine(twoPasses()), "poll error: exit status 0xc0000005");
#else
  std::ofstream(chainDir_ / "query-work-orders.signal") << SIGKILL;
  EXPECT_EQ(firstErrorLine(twoPasses()), "poll error: signal: killed");
  std::filesystem::remove(chainDir_ / "query-work-orders.signal");
#endif

  respond("query-work-orders", std::string(8 << 20, 'x'), 1);  // megabytes, then a failure
  EXPECT_EQ(firstErrorLine(twoPasses()), "poll error: exit status 1");
}

// One that prints without end is cut off at the cap, and the loop goes on. The bound is wide:
// a loaded machine can take a while to pass 256 MiB through a pipe.
TEST_F(BadInput, ChainProgramThatPrintsWithoutEnd) {
  respond("query-work-orders", "[");
  std::ofstream(chainDir_ / "query-work-orders.flood");
  auto worker = start({"run", "-poll", "0"});
  const std::string line = "poll error: velmorad: output larger than 256 MiB\n";
  EXPECT_TRUE(worker->waitForOut(
      [&](const std::string& out) {
        return out.find(line) != std::string::npos && callCount() >= 2;
      },
      std::chrono::minutes(5)));
  const Finished result = worker->stop();
  EXPECT_EQ(firstErrorLine(result.out) + "\n", line);
}

TEST_F(BadInput, ChainProgramMissingOrNotExecutable) {
#ifdef _WIN32
  const std::string notFound =
      "poll error: exec: \"velmorad\": executable file not found in %PATH%";
  const std::string relativePath = "PATH=.;bin;";
#else
  const std::string notFound = "poll error: exec: \"velmorad\": executable file not found in $PATH";
  const std::string relativePath = "PATH=.:bin:";
#endif
  const std::filesystem::path empty = root_ / "empty-bin";
  std::filesystem::create_directories(empty);
  EXPECT_EQ(firstErrorLine(twoPasses({"PATH=" + empty.string()})), notFound);

  const std::filesystem::path plain = root_ / "plain-bin";
  std::filesystem::create_directories(plain);
  std::ofstream(plain / "velmorad") << "not a program";
#ifdef _WIN32
  // A batch file would hand the chain's values to cmd.exe: it is never run.
  std::ofstream(plain / "velmorad.cmd") << "@echo [] & exit /b 0\r\n";
  std::ofstream(plain / "velmorad.bat") << "@echo [] & exit /b 0\r\n";
#endif
  EXPECT_EQ(firstErrorLine(twoPasses({"PATH=" + plain.string()})), notFound);

  // A relative PATH entry is never searched, even when it names the working folder.
  const std::string program = testing::programFileName("velmorad");
  std::filesystem::copy_file(hostPath(FORGELOOM_CHAIN_DIR) + "/" + program, workDir_ / program);
  EXPECT_EQ(firstErrorLine(twoPasses({relativePath})), notFound);
}

}  // namespace
}  // namespace forgeloom::e2e
