// A scripted stand-in for the chain program, put first on PATH by the end-to-end tests.
//
// The test names a folder in SCRIPTED_CHAIN_DIR. Every run appends its arguments to
// calls.log (one line per run, arguments separated by tabs, with \\, \t and \n escaped).
// The reply is chosen by the kind of run: "query-work-orders", "query-tx", "tx-work-commit-work",
// "tx-work-submit-result", "tx-energy-record", "keys-show", else "other". For the n-th run of
// a kind (counting from 1), the first file found of
//   KIND-ARG4.N.out, KIND-ARG4.out, KIND.N.out, KIND.out
// is written to standard output (ARG4 is the fourth word, e.g. the order id); when none exists,
// nothing is, but for the transactions below. The matching .exit file holds the exit status
// (default 0), a .sleep file a number of milliseconds to wait before answering, and a .signal file
// a signal to die by after answering (POSIX), and a .hang file makes it start a child of its own,
// append "PID CHILDPID" to hung.pids, and let both wait ten minutes (POSIX; the file's text
// "setsid" puts the child in a session of its own, "detach" does that and lets the chain program
// end at once, its child left waiting); a .flood file makes it print without end after the
// output. An exit status may be written in hexadecimal after 0x, as Windows crash statuses
// (0xc0000005) are.
//
// A listing run pages instead when query-work-orders.listing exists: it holds one order (a JSON
// object) per line, in id order, and each run answers one page of it as a chain node does. A
// page holds --limit orders (default and most: the number in query-work-orders.page-max, else
// 100), from --offset or from --page-key. The key of the order on line i (from 0) is i as 8
// big-endian bytes, as a node keys its orders by id; "next_key" is the next order's key in
// base64, and --page-key is read as the key's raw bytes, as the node reads it (so a next_key fed
// back as printed seeks elsewhere, and a key with a NUL byte cannot be given at all). An offset
// together with a page key fails as the node fails it. A query-work-orders.page-sleep file holds
// milliseconds to wait before each page.
//
// A "tx" run that finds no reply file answers as a node answers a broadcast it admitted: a JSON
// object with a new "txhash" (64 upper-case hex digits) and code 0. The hash goes into txs.log
// with the run's reply names (KIND-ARG4.N, KIND-ARG4, KIND.N, KIND, as above), and "query tx
// HASH" (kind "query-tx"; a query-tx reply file, when there is one, answers instead) answers for
// that transaction as a node does: "Error: tx (HASH) not found" on standard error with status 1
// for as many asks as the first NAME.pending file found holds (none: 0), then the transaction in
// a block of its own, with the code on the first line of the first NAME.block file found and the
// raw log after it (none: code 0 and an empty log). A hash the ledger does not hold is not found.
// With a file no-txhash in the folder a "tx" run without a reply file prints nothing, as a chain
// program that gives nothing to confirm. While query-tx.warning exists, its text goes to standard
// error before every such answer; while query-tx.down exists, every "query tx" fails as a node
// that refuses connections fails it; while query-tx.other-hash exists, every one answers with a
// transaction in a block that is not the one asked about.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/utf8_main.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32
// Stands in for a chain program that hangs after starting a program of its own, as a wrapper
// script does. `how` (the .hang file's text) may put that program in a session of its own
// ("setsid"), out of the chain program's process group, or also let the chain program end at
// once and leave it behind ("detach").
void hangWithAChild(const std::string& dir, const std::string& how) {
  const bool detach = how.rfind("detach", 0) == 0;
  const pid_t child = ::fork();
  if (child == 0) {
    if (detach || how.rfind("setsid", 0) == 0) ::setsid();
    std::this_thread::sleep_for(std::chrono::minutes(10));
    std::_Exit(0);
  }
  std::ofstream(dir + "/hung.pids", std::ios::app) << ::getpid() << " " << child << "\n";
  if (detach) return;
  std::this_thread::sleep_for(std::chrono::minutes(10));
}
#endif

std::string escape(const std::string& word) {
  std::string out;
  for (const char c : word) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string kindOf(const std::vector<std::string>& words) {
  if (words.size() >= 3 && words[0] == "query" && words[1] == "tx") return "query-tx";
  if (words.size() >= 3 && words[0] == "query") return "query-work-orders";
  if (words.size() >= 3 && words[0] == "tx") return "tx-" + words[1] + "-" + words[2];
  if (words.size() >= 2 && words[0] == "keys") return "keys-show";
  return "other";
}

bool readFile(const std::string& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  content = buffer.str();
  return true;
}

int nextCount(const std::string& dir, const std::string& kind) {
  const std::string path = dir + "/count-" + kind;
  std::string text;
  const int count = readFile(path, text) ? std::atoi(text.c_str()) + 1 : 1;
  std::ofstream(path, std::ios::trunc) << count;
  return count;
}

std::string base64(const std::string& bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned chunk = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(chunk >> 18) & 63];
    out += alphabet[(chunk >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(chunk >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[chunk & 63] : '=';
  }
  return out;
}

std::string keyOf(std::size_t line) {
  std::string key(8, '\0');
  for (int i = 7; i >= 0; --i, line >>= 8) key[i] = static_cast<char>(line & 0xff);
  return key;
}

std::string flagValue(const std::vector<std::string>& words, const std::string& flag) {
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == flag) return words[i + 1];
  }
  return "";
}

int answerPage(const std::string& dir, const std::string& listing,
               const std::vector<std::string>& words) {
  std::vector<std::string> orders;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) orders.push_back(line);
  }
  std::string text;
  if (readFile(dir + "/query-work-orders.page-sleep", text)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(text.c_str())));
  }
  const std::size_t most =
      readFile(dir + "/query-work-orders.page-max", text) ? std::stoul(text) : 100;
  const std::string limitText = flagValue(words, "--limit");
  const std::size_t limit = std::min(limitText.empty() ? most : std::stoul(limitText), most);
  const std::string offsetText = flagValue(words, "--offset");
  const std::string key = flagValue(words, "--page-key");
  if (!offsetText.empty() && !key.empty()) {
    std::fputs("Error: invalid request, either offset or key is expected, got both\n", stderr);
    return 1;
  }
  std::size_t start = offsetText.empty() ? 0 : std::stoul(offsetText);
  if (!key.empty()) {
    start = 0;
    while (start < orders.size() && keyOf(start) < key) ++start;
  }
  start = std::min(start, orders.size());
  const std::size_t end = start + std::min(limit, orders.size() - start);
  std::string out = "{\"orders\":[";
  for (std::size_t i = start; i < end; ++i) out += (i > start ? "," : "") + orders[i];
  out += "],\"pagination\":{\"next_key\":";
  out += end < orders.size() ? "\"" + base64(keyOf(end)) + "\"" : "null";
  out += ",\"total\":\"" + std::to_string(orders.size()) + "\"}}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// Answers from the first reply file of names found; nothing when none exists.
std::optional<int> answerScripted(const std::string& dir, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const std::string base = dir + "/" + name;
    std::string output;
    if (!readFile(base + ".out", output)) continue;
    std::string extra;
    if (readFile(base + ".sleep", extra)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(extra.c_str())));
    }
    std::fwrite(output.data(), 1, output.size(), stdout);
    std::fflush(stdout);
    if (readFile(base + ".flood", extra)) {
      const std::string chunk(1 << 16, 'x');
      while (std::fwrite(chunk.data(), 1, chunk.size(), stdout) == chunk.size()) {
      }
      return 3;
    }
    if (readFile(base + ".signal", extra)) std::raise(std::atoi(extra.c_str()));
#ifndef _WIN32
    if (readFile(base + ".hang", extra)) hangWithAChild(dir, extra);
#endif
    return readFile(base + ".exit", extra)
               ? static_cast<int>(std::strtoul(extra.c_str(), nullptr, 0))
               : 0;
  }
  return std::nullopt;
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// One admitted transaction of txs.log: its hash, its place in the ledger (its block is that
// height) and the reply names of the run that sent it.
struct LedgerEntry {
  std::string hash;
  std::size_t height = 0;
  std::vector<std::string> names;
};

std::vector<LedgerEntry> readLedger(const std::string& dir) {
  std::vector<LedgerEntry> ledger;
  std::ifstream in(dir + "/txs.log");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    LedgerEntry entry;
    std::getline(fields, entry.hash, '\t');
    for (std::string name; std::getline(fields, name, '\t');) entry.names.push_back(name);
    entry.height = ledger.size() + 1;
    ledger.push_back(entry);
  }
  return ledger;
}

// The first file NAME.suffix found, for the names in order.
bool readFirst(const std::string& dir, const std::vector<std::string>& names,
               const std::string& suffix, std::string& content) {
  for (const std::string& name : names) {
    if (readFile(dir + "/" + name + suffix, content)) return true;
  }
  return false;
}

int admit(const std::string& dir, const std::vector<std::string>& names) {
  char hash[65];
  std::snprintf(hash, sizeof hash, "%064llX",
                static_cast<unsigned long long>(readLedger(dir).size() + 1));
  std::string line = hash;
  for (const std::string& name : names) line += "\t" + name;
  std::ofstream(dir + "/txs.log", std::ios::app) << line << "\n";
  const std::string reply =
      std::string("{\"height\":\"0\",\"txhash\":\"") + hash +
      "\",\"codespace\":\"\",\"code\":0,\"raw_log\":\"\",\"gas_wanted\":\"500000\"}\n";
  std::fwrite(reply.data(), 1, reply.size(), stdout);
  return 0;
}

// The module a transaction's reply names point at: "work" of "tx-work-commit-work".
std::string moduleOf(const std::vector<std::string>& names) {
  const std::string& kind = names.back();
  const std::size_t start = kind.find('-') + 1;
  return kind.substr(start, kind.find('-', start) - start);
}

int answerTxQuery(const std::string& dir, const std::string& hash) {
  std::string text;
  if (readFile(dir + "/query-tx.down", text)) {
    std::fputs(
        "Error: post failed: Post \"http://127.0.0.1:26657\": dial tcp 127.0.0.1:26657: "
        "connect: connection refused\n",
        stderr);
    return 1;
  }
  if (readFile(dir + "/query-tx.other-hash", text)) {
    std::fputs(R"({"height":"7","txhash":"0BADBEEF","codespace":"","code":0,"raw_log":""})"
               "\n",
               stdout);
    return 0;
  }
  if (readFile(dir + "/query-tx.warning", text)) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
  const std::vector<LedgerEntry> ledger = readLedger(dir);
  const auto entry = std::find_if(ledger.begin(), ledger.end(),
                                  [&](const LedgerEntry& e) { return e.hash == hash; });
  const long pending = entry != ledger.end() && readFirst(dir, entry->names, ".pending", text)
                           ? std::atol(text.c_str())
                           : 0;
  if (entry == ledger.end() || nextCount(dir, "asks-" + hash) <= pending) {
    std::fprintf(stderr, "Error: tx (%s) not found\n", hash.c_str());
    return 1;
  }
  long code = 0;
  std::string rawLog;
  if (readFirst(dir, entry->names, ".block", text)) {
    const std::size_t newline = text.find('\n');
    code = std::atol(text.substr(0, newline).c_str());
    if (newline != std::string::npos) rawLog = text.substr(newline + 1);
  }
  const std::string reply =
      "{\"height\":\"" + std::to_string(entry->height) + "\",\"txhash\":\"" + hash +
      "\",\"codespace\":\"" + (code == 0 ? "" : moduleOf(entry->names)) +
      "\",\"code\":" + std::to_string(code) + ",\"data\":\"\",\"raw_log\":" + jsonString(rawLog) +
      ",\"logs\":[],\"info\":\"\",\"gas_wanted\":\"500000\",\"gas_used\":\"80000\",\"tx\":null,"
      "\"timestamp\":\"2025-01-01T00:00:00Z\",\"events\":[]}\n";
  std::fwrite(reply.data(), 1, reply.size(), stdout);
  return 0;
}

}  // namespace

int utf8Main(int argc, char** argv) {
  const char* dirEnv = std::getenv("SCRIPTED_CHAIN_DIR");
  if (dirEnv == nullptr) return 97;
  const std::string dir = dirEnv;
  const std::vector<std::string> words(argv + 1, argv + argc);

  std::string line;
  for (std::size_t i = 0; i < words.size(); ++i) line += (i ? "\t" : "") + escape(words[i]);
  std::ofstream(dir + "/calls.log", std::ios::app) << line << "\n";

  const std::string kind = kindOf(words);
  const std::string count = std::to_string(nextCount(dir, kind));
  if (std::string listing;
      kind == "query-work-orders" && readFile(dir + "/query-work-orders.listing", listing)) {
    return answerPage(dir, listing, words);
  }
  std::vector<std::string> names;
  if (words.size() >= 4) {
    names.push_back(kind + "-" + words[3] + "." + count);
    names.push_back(kind + "-" + words[3]);
  }
  names.push_back(kind + "." + count);
  names.push_back(kind);

  if (const std::optional<int> status = answerScripted(dir, names)) return *status;
  std::string unused;
  if (kind.rfind("tx-", 0) == 0 && !readFile(dir + "/no-txhash", unused)) {
    return admit(dir, names);
  }
  if (kind == "query-tx") return answerTxQuery(dir, words[2]);
  return 0;
}
