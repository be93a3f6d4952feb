/*
 * Checks a ledger that holds sent transactions until the chain decides them. An admission under a
 * key yields a number, a kept transaction carries its own, and a higher number of that key seen in
 * a block marks it overtaken. askAgain puts one query to the chain through a runner and takes the
 * entry out once the answer settles it. TxLedgerFile carries kept entries and marks across a
 * restart through a file in a given directory.
 */
#include "chain/tx_ledger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "chain/tx_confirm.h"
#include "chain/tx_ledger_file.h"
#include "support/fake_runner.h"
#include "support/temp_path.h"

namespace forgeloom {
namespace {

using Words = std::vector<std::string>;

// Admission comes before keep because the number it returns goes into the entry. The copy handed
// back equals the one in the ledger, so tests can compare it with kept() directly.
KeptTx keptCommit(TxLedger& ledger, const std::string& hash, const std::string& key = "k") {
  KeptTx tx{hash, "work commit-work", "5", "5nulox", key, ledger.admitted(key)};
  ledger.keep(tx);
  return tx;
}

RunOutput answered(std::string output) {
  return {std::move(output), std::nullopt, std::nullopt};
}
RunOutput notFound(const std::string& hash) {
  // The error tells no more than the exit status; the words that name the unknown hash are in
  // errorOutput, so the not-found case can be recognised there alone.
  RunOutput failed{"", makeError("exit status 1"), std::nullopt};
  failed.errorOutput = "Error: tx (" + hash + ") not found\n";
  return failed;
}

// Only a transaction of the same key admitted after a kept one, seen in a block, overtakes it.
TEST(TxLedger, OnlyALaterTransactionOfTheSameKeyInABlockOvertakesAKeptOne) {
  TxLedger ledger;
  const std::uint64_t earlier = ledger.admitted("k");
  const KeptTx kept = keptCommit(ledger, "AA");
  const std::uint64_t otherKey = ledger.admitted("other");
  ledger.seenInBlock("k", earlier);
  ledger.seenInBlock("other", otherKey);
  EXPECT_FALSE(ledger.overtaken(kept));
  const std::uint64_t later = ledger.admitted("k");
  ledger.seenInBlock("k", later);
  EXPECT_TRUE(ledger.overtaken(kept));
}

// A transaction still open goes behind the others, so a pass that asks only the first few
// reaches every one in turn.
TEST(TxLedger, AStillOpenTransactionIsAskedAfterTheOthersNextTime) {
  TxLedger ledger;
  const KeptTx a = keptCommit(ledger, "AA");
  const KeptTx b = keptCommit(ledger, "BB");
  const KeptTx c = keptCommit(ledger, "CC");
  ledger.askLast("AA");
  EXPECT_EQ(ledger.kept(), (std::vector<KeptTx>{b, c, a}));
}

// What one later question decides, and what it leaves for a later pass.
TEST(TxLedger, AskingAgainSettlesOnlyWhatTheChainDecided) {
  // Hashes match without regard to case, since "aa" settles the kept "AA". An answer about "BB" is
  // evidence for neither outcome, so that entry stays open although it is overtaken, while a
  // not-found answer for "AA" itself ends it.
  const struct {
    const char* what;
    RunOutput answer;
    bool overtaken;
    KeptAnswer::Kind kind;
    std::string error;
  } cases[] = {
      {"took", answered(R"({"height":"9","txhash":"aa","code":0})"), false,
       KeptAnswer::Kind::tookInBlock, ""},
      {"failed", answered(R"({"height":"9","txhash":"AA","code":3,"raw_log":"not open"})"), false,
       KeptAnswer::Kind::failedInBlock, "tx failed in block 9: code 3: not open"},
      {"not found, not overtaken", notFound("AA"), false, KeptAnswer::Kind::stillOpen, ""},
      {"not found and overtaken", notFound("AA"), true, KeptAnswer::Kind::overtaken,
       "tx AA is in no block and never will be: a later transaction of its key is"},
      {"in a block, though overtaken", answered(R"({"height":"9","txhash":"AA","code":0})"), true,
       KeptAnswer::Kind::tookInBlock, ""},
      {"another hash", answered(R"({"height":"9","txhash":"BB","code":0})"), true,
       KeptAnswer::Kind::stillOpen, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TxLedger ledger;
    const KeptTx kept = keptCommit(ledger, "AA");
    if (c.overtaken) ledger.seenInBlock("k", ledger.admitted("k"));
    std::chrono::milliseconds limit{};
    const runnerFunc chain = testing::byWords([&](const Words& words) {
      EXPECT_EQ(words, (Words{"query", "tx", "AA"}));
      // The limit is read inside the runner because it has to be in force while the query runs.
      // Getting 10 s and not the 2 min named here shows that the limit given to askAgain arrived.
      limit = RunTimeLimit::current(std::chrono::minutes(2));
      return c.answer;
    });
    const KeptAnswer decided = askAgain(chain, ledger, kept, std::chrono::seconds(10));
    EXPECT_EQ(limit, std::chrono::seconds(10));
    EXPECT_EQ(decided.kind, c.kind);
    EXPECT_EQ(decided.failure.error ? decided.failure.error->message : "", c.error);
    const bool stillKept = c.kind == KeptAnswer::Kind::stillOpen;
    EXPECT_EQ(ledger.kept().size(), stillKept ? 1u : 0u);
  }
}

// The kept transactions and the marks of the rule survive in the file; a file that cannot be
// used is moved aside and the ledger starts empty.
TEST(TxLedgerFile, KeepsTheLedgerAcrossARestartAndSetsAnUnusableFileAside) {
  const testing::TempDir dir;
  TxLedger written;
  const KeptTx kept = keptCommit(written, "AA");
  written.seenInBlock("k", written.admitted("k"));
  {
    // With no file in the directory yet, open reports nothing and leaves the filled ledger as it
    // is, so the save still has the entry to write. The scope ends this object before another
    // opens the same directory.
    TxLedgerFile file(dir.path().string());
    EXPECT_EQ(file.open(written), std::nullopt);
    EXPECT_EQ(file.saveIfChanged(written), std::nullopt);
  }
  TxLedger read;
  EXPECT_EQ(TxLedgerFile(dir.path().string()).open(read), std::nullopt);
  EXPECT_EQ(read.kept(), (std::vector<KeptTx>{kept}));
  EXPECT_TRUE(read.overtaken(kept));
  EXPECT_GT(read.admitted("k"), kept.seq + 1);  // numbers keep rising after a restart

  // The second text is valid JSON of the wrong shape, so a file that merely parses is still set
  // aside.
  for (const std::string bad : {"not json", R"({"kept":{"hash":"AA"}})"}) {
    SCOPED_TRACE(bad);
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // open reads it.
    std::ofstream(dir.path() / kTxLedgerFileName, std::ios::trunc) << bad;
    TxLedger fresh;
    const std::optional<std::string> line = TxLedgerFile(dir.path().string()).open(fresh);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->rfind("unconfirmed transactions file unreadable (", 0), 0u) << *line;
    EXPECT_NE(line->find("moved aside to "), std::string::npos) << *line;
    EXPECT_TRUE(fresh.kept().empty());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / kTxLedgerFileName));
  }
}

}  // namespace
}  // namespace forgeloom
