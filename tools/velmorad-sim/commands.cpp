/*
 * Parses a command line and runs it against the simulated chain, returning the exit status and
 * both output texts instead of printing them. runSim picks a handler by the leading words; the
 * handler checks flags and arguments, loads the home's settings and passes a lambda to withChain,
 * which calls it with the chain brought up to date. runTx decides only on admission and leaves the
 * message in the mempool, and queryTx later looks up the result under the same hash. Commands
 * starting with "sim" go to runSimAdmin.
 */
#include "commands.h"

#include <algorithm>
#include <cctype>

#include "base/json_write.h"
#include "base/quote.h"
#include "base/rfc3339.h"
#include "blocks.h"
#include "chain_session.h"
#include "invocation.h"
#include "mempool.h"
#include "order_book.h"
#include "order_pages.h"
#include "platform/digest.h"
#include "signature.h"
#include "sim_admin.h"

namespace forgeloom::sim {
namespace {

// Goes to standard error: alone when no command word is given, and after the error line for an
// unknown command. The flags listed here have to be kept in step with the lists the handlers pass
// to onlyFlags.
const char kUsage[] =
    "velmorad (simulated chain for development)\n"
    "\n"
    "Chain commands, as the worker sends them:\n"
    "  query work orders --node N --chain-id I --output json\n"
    "           [--limit N] [--offset N | --page-key KEY] [--count-total] [--reverse]\n"
    "  query tx HASH --node N --chain-id I --output json\n"
    "  tx work commit-work ID STAKE --from KEY --fees FEES --yes [tx flags]\n"
    "  tx work submit-result ID DIGEST --from KEY --fees FEES --yes [tx flags]\n"
    "  tx energy record ID ADDRESS WH HASH --from KEY --fees FEES --yes [tx flags]\n"
    "  keys show KEY --address --keyring-backend test --home H\n"
    "  tx flags: --keyring-backend test --home H --node N --chain-id I --output json --gas G\n"
    "\n"
    "Simulator commands:\n"
    "  sim init --home H [--key NAME]... [--chain-id I] [--seed N] [--block-time 1s]\n"
    "           [--order-every 2s] [--verify-after 3s] [--pay-after 3s] [--commit-timeout 1m]\n"
    "           [--prune-after 30m] [--page-limit 100] [--max-open 12] [--initial-orders 3] "
    "[--zk-share 0.5]\n"
    "           [--rival-share 0.2] [--fail KIND=RATE]... [--slow KIND=RATE]...\n"
    "           [--slow-time 2s] [--force]\n"
    "           KIND: query, commit, submit, record, keys or all\n"
    "  sim status [--home H] [--worker-state FILE]\n"
    "\n"
    "A run without --home uses the folder named by VELMORAD_SIM_HOME.\n";

// One row of the table runTx matches a command line against: module is compared with the second
// word and name with the third. argCount covers just the words after those, and faultKind is what
// withChain uses to draw a fault.
struct Message {
  std::string_view name;    // the words after "tx"
  std::string_view module;  // first word after "tx"
  std::size_t argCount;
  std::string_view faultKind;
};

// For example, "tx energy record ID ADDRESS WH HASH" has seven words, three of them fixed, which
// leaves the 4 given here. A new row also needs its own branch in checkMessageArgs, which treats a
// name it does not test for as "record".
constexpr Message kMessages[] = {
    {"commit-work", "work", 2, "commit"},
    {"submit-result", "work", 2, "submit"},
    {"record", "energy", 4, "record"},
};

// With wanted set, the flag must have exactly that value; without it, a value that is not empty is
// enough.
MaybeError requireFlag(const Invocation& invocation, std::string_view name,
                       std::string_view wanted = {}) {
  if (!invocation.has(name)) return makeError("missing flag --" + std::string(name));
  const std::string value = invocation.value(name);
  if (!wanted.empty() && value != wanted) {
    return makeError("--" + std::string(name) + " " + quoteGo(value) + " is not simulated; use --" +
                     std::string(name) + " " + std::string(wanted));
  }
  // "yes" and "address" are switches, so having no value is not an error for them.
  if (value.empty() && name != "yes" && name != "address") {
    return makeError("--" + std::string(name) + " is empty");
  }
  return std::nullopt;
}

// The home of a command that names it (transactions, keys) and that home's settings.
MaybeError openHome(const Invocation& invocation, const SimEnvironment& env, std::string& home,
                    SimConfig& config) {
  if (MaybeError error = resolveHome(invocation, env, home)) return error;
  return loadConfig(home, config);
}

// ---- query work orders -------------------------------------------------------------------

// Queries, like the node's, answer whatever --chain-id they are given (this one and "query
// tx"): only a transaction's signature covers the chain id.
SimOutcome queryOrders(const Invocation& invocation, const SimEnvironment& env) {
  if (MaybeError error = onlyFlags(invocation, {"node", "chain-id", "output", "home", "limit",
                                                "offset", "page-key", "count-total", "reverse"})) {
    return failure(error->message);
  }
  // --home is left out here because queries may take it from the environment, whereas checkTxFlags
  // insists on it.
  for (const char* name : {"node", "chain-id"}) {
    if (MaybeError error = requireFlag(invocation, name)) return failure(error->message);
  }
  if (MaybeError error = requireFlag(invocation, "output", "json")) return failure(error->message);
  std::string home;
  SimConfig config;
  if (MaybeError error = openHome(invocation, env, home, config)) return failure(error->message);
  // Needs the loaded settings, since the home's PageLimit is handed to the page reader.
  const ParsedPageRequest page = readPageRequest(invocation, config.PageLimit);
  if (page.error) return failure(page.error->message);
  // A query also advances the chain and saves it, so the listing shows the orders as they stand
  // now. It can fail or be slowed under the "query" fault kind.
  return withChain(home, config, env, "query", [&](ChainState& state, std::int64_t) {
    return SimOutcome{0, ListingPage(state, page.request) + "\n", ""};
  });
}

// ---- transactions ------------------------------------------------------------------------

MaybeError checkTxFlags(const Invocation& invocation) {
  if (MaybeError error = onlyFlags(invocation, {"keyring-backend", "home", "node", "chain-id",
                                                "output", "gas", "from", "fees", "yes"})) {
    return error;
  }
  if (MaybeError error = requireFlag(invocation, "keyring-backend", "test")) return error;
  for (const char* name : {"home", "node", "chain-id", "from", "fees", "gas"}) {
    if (MaybeError error = requireFlag(invocation, name)) return error;
  }
  if (MaybeError error = requireFlag(invocation, "output", "json")) return error;
  if (!invocation.has("yes")) {
    return makeError("--yes is missing: confirmation would be read from an empty standard input");
  }
  if (MaybeError error = checkCoin("fees", invocation.value("fees"))) return error;
  return checkPositiveInteger("gas", invocation.value("gas"));
}

// Looks only at the form of the arguments, not at whether the order exists. It indexes args
// without a size check, so runTx has to compare the count with argCount first; "record" reads up
// to args[3].
MaybeError checkMessageArgs(const Message& message, const std::vector<std::string>& args) {
  if (MaybeError error = checkOrderId(args[0])) return error;
  if (message.name == "commit-work") return checkCoin("stake", args[1]);
  if (message.name == "submit-result") return checkHex64("result digest", args[1]);
  if (MaybeError error = checkAddress(args[1])) return error;
  if (MaybeError error = checkPositiveInteger("watt-hours", args[2])) return error;
  return checkHex64("measurement hash", args[3]);
}

// Stands for the hash of the signed bytes: the signer, the sequence and the chain id it signed
// with are part of them, so a refused transaction and the one admitted after it never share a
// hash.
std::string txHash(std::int64_t count, const std::string& signer, std::int64_t sequence,
                   const std::string& chainId, const std::vector<std::string>& words) {
  std::string text = std::to_string(count) + "\x1f" + signer + "\x1f" + std::to_string(sequence) +
                     "\x1f" + chainId;
  // The separator keeps neighbouring words apart: without it "ab" "c" and "a" "bc" would give the
  // same text and so the same hash.
  for (const std::string& word : words) text += "\x1f" + word;
  std::string hash = sha256HexBytes(text);
  // Upper case is the form queryTx searches for. The lambda takes an unsigned char because
  // std::toupper is undefined for negative values other than EOF.
  std::transform(hash.begin(), hash.end(), hash.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return hash;
}

// A broadcast's reply as the chain program prints it with --output json: the admission check's
// verdict, with height "0" (no block holds the transaction yet). A refusal still exits 0.
SimOutcome broadcastReply(const std::string& hash, const TxVerdict& verdict,
                          const std::string& gas) {
  // height and gas_wanted are JSON strings while code is a number, the same split txResultReply
  // uses.
  JsonWriter w;
  w.beginObject().key("height").string("0").key("txhash").string(hash);
  w.key("codespace").string(verdict.codespace).key("code").int64(verdict.code);
  w.key("raw_log").string(verdict.log).key("gas_wanted").string(gas).endObject();
  return SimOutcome{0, std::string(w.bytes()) + "\n", ""};
}

// Whatever can be judged without the chain is checked before withChain: the message name, the
// argument count, the flags, the form of the arguments and the key. A command refused there takes
// no lock, draws no fault and leaves the state file alone.
SimOutcome runTx(const Invocation& invocation, const SimEnvironment& env) {
  const std::vector<std::string>& words = invocation.words;
  const Message* message = nullptr;
  for (const Message& candidate : kMessages) {
    // The size test comes first because it guards words[1] and words[2]. It also makes
    // words.begin() + 3 valid further down, since a match proves there are at least three words.
    if (words.size() >= 3 && words[1] == candidate.module && words[2] == candidate.name) {
      message = &candidate;
    }
  }
  if (message == nullptr)
    return failure("unknown transaction: " + quoteGo(words.size() > 1 ? words[1] : ""));
  const std::vector<std::string> args(words.begin() + 3, words.end());
  if (args.size() != message->argCount) {
    return failure(std::string(message->name) + " accepts " + std::to_string(message->argCount) +
                   " arg(s), received " + std::to_string(args.size()));
  }
  if (MaybeError error = checkTxFlags(invocation)) return failure(error->message);
  if (MaybeError error = checkMessageArgs(*message, args)) return failure(error->message);
  std::string home;
  SimConfig config;
  if (MaybeError error = openHome(invocation, env, home, config)) return failure(error->message);
  const std::string keyName = invocation.value("from");
  // Keys is searched by name only, so an address passed to --from is not resolved to its key.
  const auto key = config.Keys.find(keyName);
  if (key == config.Keys.end()) {
    return failure(quoteGo(keyName) + " is not a valid name or address: key not found");
  }
  const std::string signer = key->second;
  const std::string gas = invocation.value("gas");
  // Signed for this chain id; the admission check verifies the signature with the node's.
  const std::string chainId = invocation.value("chain-id");
  return withChain(
      home, config, env, message->faultKind, [&](ChainState& state, std::int64_t nowMs) {
        // nowMs is the time withChain read under the lock, after the wait if the run was slowed.
        // With a block time of 1000 ms and 2500 ms since genesis this gives 2500 / 1000 + 1 = 3,
        // so an admitted message goes into block 4.
        const std::int64_t height = heightAt(state, config, nowMs);
        // operator[] creates the account on its first transaction. Its LastTxHeight starts at 0
        // and heights start at 1, so a new account is not mistaken for one that already sent in
        // this block.
        SimAccount& account = state.Accounts[signer];
        const SequenceCheck sequence = checkSequence(account, height);
        // Uses sequence.got, the number the transaction was signed with. Say the chain's first
        // transaction has just been accepted: TxCount is 1 and a second one in the same block
        // hashes with sequence 0. Sent again in the next block it still has count 1 but sequence
        // 1, and so another hash.
        const std::string hash = txHash(state.TxCount, signer, sequence.got, chainId, words);
        // An account at Sequence 5 that already sent at this height is told "expected 5, got 4".
        // Refusals return before the counters and the mempool change, so the same command can
        // succeed once the next block is made.
        if (!sequence.accepted) {
          return broadcastReply(
              hash, TxVerdict{kSequenceMismatchCode, "sdk", sequenceMismatchLog(sequence)}, gas);
        }
        // The framework checks the sequence before it verifies the signature.
        if (chainId != config.ChainId) {
          return broadcastReply(
              hash,
              TxVerdict{kSdkUnauthorizedCode, "sdk",
                        signatureMismatchLog(accountNumber(config, keyName), config.ChainId)},
              gas);
        }
        // Takes height, not height + 1, because checkSequence compares LastTxHeight with the last
        // block's height. With height + 1 a second transaction in this block would pass and one in
        // the next block would be refused.
        countTransaction(account, height);
        // Raised after the hash was computed from it, so the next transaction hashes with a new
        // count.
        ++state.TxCount;
        // The message runs in the next block, where it may still fail.
        admit(state,
              PendingTx{hash, std::string(message->name), args, signer, keyName, gas, height + 1});
        // A default TxVerdict is the reply for an admitted transaction; how its message fared is
        // learned through "query tx".
        return broadcastReply(hash, TxVerdict{}, gas);
      });
}

// ---- query tx ----------------------------------------------------------------------------

// The reply of "query tx" for a transaction in a block, in the chain program's shape.
std::string txResultReply(const std::string& hash, const TxResult& result) {
  JsonWriter w;
  w.beginObject().key("height").string(std::to_string(result.Height)).key("txhash").string(hash);
  w.key("codespace").string(result.Codespace).key("code").int64(result.Code);
  w.key("data").string("").key("raw_log").string(result.RawLog).key("logs").beginList().endList();
  w.key("info").string("").key("gas_wanted").string(result.GasWanted);
  // TxResult keeps no measured usage, so the gas asked for is reported as the gas used.
  w.key("gas_used").string(result.GasWanted).key("tx").null();
  const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(result.At));
  w.key("timestamp").string(formatRfc3339Utc(at)).key("events").beginList().endList();
  w.endObject();
  return std::string(w.bytes()) + "\n";
}

std::string upperCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// Like the chain program: a transaction that no block holds (still in the mempool, never sent,
// or pruned) is "not found", on standard error with exit status 1.
SimOutcome queryTx(const Invocation& invocation, const SimEnvironment& env) {
  if (MaybeError error = onlyFlags(invocation, {"node", "chain-id", "output", "home"})) {
    return failure(error->message);
  }
  // runSim comes here with at least two words, so the subtraction below cannot wrap around: "query
  // tx" alone reports 0 and "query tx A B" reports 2.
  if (invocation.words.size() != 3) {
    return failure("accepts 1 arg(s), received " + std::to_string(invocation.words.size() - 2));
  }
  for (const char* name : {"node", "chain-id"}) {
    if (MaybeError error = requireFlag(invocation, name)) return failure(error->message);
  }
  if (MaybeError error = requireFlag(invocation, "output", "json")) return failure(error->message);
  std::string home;
  SimConfig config;
  if (MaybeError error = openHome(invocation, env, home, config)) return failure(error->message);
  const std::string& asked = invocation.words[2];
  // The empty kind skips the fault draw, so this query is never failed or slowed on purpose. The
  // chain is advanced before the lookup, so a transaction whose block is due by now can be found.
  return withChain(home, config, env, "", [&](ChainState& state, std::int64_t) {
    // The hash may be typed in either case. The error repeats it as typed, while the reply prints
    // the stored key.
    const auto found = state.Txs.find(upperCase(asked));
    if (found == state.Txs.end()) return failure("tx (" + asked + ") not found");
    return SimOutcome{0, txResultReply(found->first, found->second), ""};
  });
}

// ---- keys --------------------------------------------------------------------------------

SimOutcome showKey(const Invocation& invocation, const SimEnvironment& env) {
  const std::vector<std::string>& words = invocation.words;
  if (words.size() != 3 || words[1] != "show") {
    return failure("only \"keys show NAME --address\" is simulated");
  }
  // --output is accepted but its value is not read: the reply is the bare address on one line.
  if (MaybeError error = onlyFlags(invocation, {"keyring-backend", "home", "address", "output"})) {
    return failure(error->message);
  }
  if (MaybeError error = requireFlag(invocation, "keyring-backend", "test")) {
    return failure(error->message);
  }
  if (MaybeError error = requireFlag(invocation, "home")) return failure(error->message);
  if (!invocation.has("address")) return failure("only \"keys show NAME --address\" is simulated");
  std::string home;
  SimConfig config;
  if (MaybeError error = openHome(invocation, env, home, config)) return failure(error->message);
  const auto key = config.Keys.find(words[2]);
  if (key == config.Keys.end()) {
    return failure(quoteGo(words[2]) + " is not a valid name or address: key not found");
  }
  // The lambda ignores the chain, yet going through withChain lets the "keys" fault kind apply and
  // means the command needs a readable state file. key points into config, which stays alive
  // because withChain runs the body before it returns.
  return withChain(home, config, env, "keys", [&](ChainState&, std::int64_t) {
    return SimOutcome{0, key->second + "\n", ""};
  });
}

}  // namespace

SimOutcome runSim(const std::vector<std::string>& args, const SimEnvironment& env) {
  const ParsedInvocation parsed = parseInvocation(args);
  if (parsed.error) return failure(parsed.error->message);
  const Invocation& invocation = parsed.invocation;
  const std::vector<std::string>& words = invocation.words;
  // Has to come before the tests below, which read words[0].
  if (words.empty()) return SimOutcome{1, "", kUsage};
  if (words[0] == "query") {
    if (words.size() == 3 && words[1] == "work" && words[2] == "orders") {
      return queryOrders(invocation, env);
    }
    // Any number of words after "tx" is let through, so that queryTx can report a wrong count
    // itself.
    if (words.size() >= 2 && words[1] == "tx") return queryTx(invocation, env);
    return failure("only \"query work orders\" and \"query tx HASH\" are simulated");
  }
  if (words[0] == "tx") return runTx(invocation, env);
  if (words[0] == "keys") return showKey(invocation, env);
  if (words[0] == "sim") return runSimAdmin(invocation, env);
  SimOutcome outcome = failure("unknown command " + quoteGo(words[0]));
  // Only the error text grows; the exit status stays the 1 that failure set.
  outcome.err += "\n" + std::string(kUsage);
  return outcome;
}

}  // namespace forgeloom::sim
