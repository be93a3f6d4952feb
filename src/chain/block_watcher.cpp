/*
 * Lets many threads wait for their transactions while one of them at a time searches the chain for
 * all. confirm loops over shared state under mu_: it takes its answer from seen_, waits for a
 * running search, or claims the turn through searching_ and searches with the mutex released.
 * search reads pages from fromHeight_ on, gathers results locally and merges them into seen_ under
 * the lock. address_ and fromHeight_ are used without mu_, which holds because just the thread
 * with the turn touches them. Once a reply proves unreadable, waiters go to fallback_.
 */
#include "chain/block_watcher.h"

#include <algorithm>
#include <charconv>

#include "base/duration.h"
#include "base/json_read.h"
#include "base/text.h"
#include "chain/argument_check.h"
#include "platform/cpu_time.h"

namespace forgeloom {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPageLimit = 100;
// A search that pages further than this waits for its next turn to read on.
constexpr int kMostPagesPerSearch = 20;
// Blocks an answer nobody took is kept for.
constexpr std::int64_t kKept = 100;

struct jsonTxSearch {
  std::vector<txResultReply> Txs;
  std::string PageTotal;

  static const JsonRecord<jsonTxSearch>& jsonFields() {
    static const JsonRecord<jsonTxSearch> record{
        "jsonTxSearch",
        {field<&jsonTxSearch::Txs>("txs"), field<&jsonTxSearch::PageTotal>("page_total")}};
    return record;
  }
};

// Text that is not a whole number gives 0. As a page total, 0 ends the search after its first
// page.
std::int64_t number(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
  return failed == std::errc() && end == text.data() + text.size() ? value : 0;
}

}  // namespace

std::optional<TxSearchPage> decodeTxSearch(std::string_view out) {
  jsonTxSearch search;
  const std::string trimmed = trimSpace(out);
  if (trimmed.empty() || trimmed.front() != '{' || jsonUnmarshal(trimmed, search)) {
    return std::nullopt;
  }
  // An object without this key would otherwise pass for a search that found nothing, and the
  // fallback would not be chosen.
  if (trimmed.find("\"txs\"") == std::string::npos) return std::nullopt;
  return TxSearchPage{std::move(search.Txs), number(search.PageTotal)};
}

BlockWatcher::BlockWatcher(runnerFunc run, Checked<KeyName> keyName, InterruptibleSleep sleep,
                           TxConfirmOptions options, BlockConfirmer fallback)
    : run_(std::move(run)),
      keyName_(std::move(keyName)),
      sleep_(std::move(sleep)),
      options_(std::move(options)),
      fallback_(std::move(fallback)) {}

RunOutput BlockWatcher::confirm(RunOutput broadcast) {
  if (broadcast.error || options_.bound <= std::chrono::milliseconds::zero()) return broadcast;
  const std::optional<std::string> hash = admittedTxHash(broadcast.output);
  if (!hash) return broadcast;
  // Marks already set by the caller are kept; otherwise the end of the broadcast is noted before
  // the wait begins.
  if (!broadcast.broadcastEnded) {
    broadcast.broadcastEnded = RunEndMarks{options_.now(), platform::cpuTimeNow()};
  }
  const Clock::time_point start = options_.now();
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (unreadable_) {
      // The fallback may take long, so it must not run with the mutex held.
      lock.unlock();
      return fallback_(std::move(broadcast));
    }
    if (const auto found = seen_.find(*hash); found != seen_.end()) {
      // An answer is handed out once: it leaves the map here, before the lock is released.
      const Seen seen = std::move(found->second);
      seen_.erase(found);
      if (seen.reply.Code == 0) return broadcast;
      return failedInBlockResult(seen.height, seen.reply, broadcast.output);
    }
    if (searching_) {
      // Waiting for the counter to change, rather than for searching_ to clear, still works when
      // another waiter has claimed the next turn by the time this one wakes.
      const std::uint64_t searched = searches_;
      changed_.wait(lock, [&] { return searches_ != searched; });
      continue;
    }
    const Clock::time_point now = options_.now();
    // Gives up when one more pause would pass the bound: with a bound of 10 s and a pause of 1 s,
    // after more than 9 s. seen_ was checked just above, so a result already found still counts.
    if (now - start + options_.pause > options_.bound) {
      broadcast.unconfirmed = "no block showed it within " + formatDuration(options_.bound);
      return broadcast;
    }
    // Claimed before the lock is released, so no second waiter can start a search.
    searching_ = true;
    const Clock::time_point next = lastSearch_ + options_.pause;
    // Before the first search lastSearch_ holds no real time, so the counter decides and that
    // search starts at once.
    const bool tooSoon = searches_ > 0 && now < next;
    lock.unlock();
    bool go = true;
    if (tooSoon) {
      go = sleep_(std::chrono::duration_cast<std::chrono::milliseconds>(next - now));
    }
    const Searched searched = go ? search() : Searched::stopped;
    lock.lock();
    searching_ = false;
    // The count rises and the waiters are woken after a stopped turn too; otherwise they would
    // sleep on with nobody searching.
    ++searches_;
    lastSearch_ = options_.now();
    if (searched == Searched::unreadable) unreadable_ = true;
    changed_.notify_all();
    if (searched == Searched::stopped) {
      broadcast.unconfirmed = "the wait for its block was stopped";
      return broadcast;
    }
  }
}

bool BlockWatcher::findAddress() {
  if (!address_.empty()) return true;
  const KeyName* keyName = keyName_.value();
  if (keyName == nullptr) return false;
  const RunOutput shown = run_(ChainCommand::showKey(keyName->word()));
  if (shown.error) return false;
  std::string address = trimSpace(shown.output);
  if (address.empty() || checkArgument("address", address, ArgumentSource::fromChain)) {
    return false;
  }
  address_ = std::move(address);
  return true;
}

BlockWatcher::PageRead BlockWatcher::searchPage(const std::string& query, int page,
                                                bool newestFirst) {
  // The newest-first form serves to find a starting height, for which one transaction is enough.
  const RunOutput asked =
      run_(ChainCommand::queryTxs(query, page, newestFirst ? 1 : kPageLimit, newestFirst));
  // A run that failed (the node down, a restart) says nothing of the node's search.
  if (asked.error) return {Searched::ok, std::nullopt};
  std::optional<TxSearchPage> read = decodeTxSearch(asked.output);
  if (!read) return {Searched::unreadable, std::nullopt};
  return {Searched::ok, std::move(read)};
}

BlockWatcher::Searched BlockWatcher::search() {
  if (!findAddress()) return Searched::ok;  // asked again at the next turn
  const std::string payer = "tx.fee_payer='" + address_ + "'";
  // The first turn starts at the block of the key's latest transaction instead of its whole
  // history, or at height 1 if there is none. A failed run leaves 0, so the next turn tries again.
  if (fromHeight_ == 0) {
    const PageRead latest = searchPage(payer, 1, true);
    if (!latest.page) return latest.outcome;
    fromHeight_ = 1;
    for (const txResultReply& tx : latest.page->txs) {
      fromHeight_ = std::max(fromHeight_, blockHeightOf(tx).value_or(1));
    }
  }
  // The highest block is included again, since a page limit or a failed page may have cut it
  // short. Results seen before simply overwrite their entries.
  const std::string query = payer + " AND tx.height>=" + std::to_string(fromHeight_);
  std::map<std::string, Seen> found;
  std::int64_t highest = fromHeight_;
  for (int page = 1; page <= kMostPagesPerSearch; ++page) {
    const PageRead read = searchPage(query, page, false);
    if (!read.page) {
      // With no first page there is nothing to merge. A later page that fails ends the loop but
      // keeps what was found; pages ascend by height, so the next turn resumes from the highest
      // block reached.
      if (page == 1) return read.outcome;
      break;
    }
    for (const txResultReply& tx : read.page->txs) {
      const std::optional<std::int64_t> height = blockHeightOf(tx);
      if (!height || tx.TxHash.empty()) continue;
      highest = std::max(highest, *height);
      found[tx.TxHash] = Seen{*height, tx};
    }
    if (page >= read.page->pageTotal) break;
  }
  fromHeight_ = highest;
  // The lock is taken after the chain runs are done, so other threads can enter confirm while
  // pages are being read.
  const std::lock_guard<std::mutex> lock(mu_);
  for (auto& [hash, seen] : found) seen_.insert_or_assign(hash, std::move(seen));
  // Answers nobody asked for (the key's transactions sent through another road) go once they
  // are well behind: a waiter takes its own after the first search that finds it.
  std::erase_if(seen_, [&](const auto& entry) { return entry.second.height < highest - kKept; });
  // With highest at 250, entries below 150 have just been dropped and one at 150 stays.
  return Searched::ok;
}

}  // namespace forgeloom
