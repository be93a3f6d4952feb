// Words split on NUL bytes go through the run command's flag set; each word also goes through
// the duration reader and the quoting, whose round trips must hold for any bytes.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "cli/flag_set.h"

namespace {

using namespace forgeloom;
using namespace std::chrono_literals;

// Aborts instead of using assert, so the checks also hold in builds with NDEBUG, and libFuzzer
// treats the abort as a crash and reports the input.
void check(bool condition) {
  if (!condition) std::abort();
}

// Empty words are kept: n NUL bytes give n + 1 words, so "a\0\0b" becomes "a", "", "b", and empty
// input still gives one empty word.
std::vector<std::string> splitWords(std::string_view input) {
  std::vector<std::string> words;
  for (;;) {
    const std::size_t nul = input.find('\0');
    words.emplace_back(input.substr(0, nul));
    if (nul == std::string_view::npos) return words;
    input.remove_prefix(nul + 1);
  }
}

std::uint32_t readHex(std::string_view digits) {
  // stoul alone would also take leading spaces, a sign, a 0x prefix or capitals, so the digits are
  // held to lower-case hex first.
  check(digits.find_first_not_of("0123456789abcdef") == std::string_view::npos);
  return static_cast<std::uint32_t>(std::stoul(std::string(digits), nullptr, 16));
}

// Undoes quoteGo, accepting only the escapes it writes.
std::string unquote(std::string_view quoted) {
  // The size test comes first because a lone quote would pass as both front and back.
  check(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
  quoted = quoted.substr(1, quoted.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < quoted.size();) {
    const char c = quoted[i];
    check(c != '"');
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    // A backslash may not end the text. This also keeps i + 2 within the size, so the substr calls
    // below cannot throw.
    check(i + 1 < quoted.size());
    const char kind = quoted[i + 1];
    // The two strings are parallel, so their order must match: 'n' at index 3 yields the newline
    // at index 3.
    const std::string_view shortForms = "abfnrtv\\\"";
    const std::string_view shortValues = "\a\b\f\n\r\t\v\\\"";
    if (const std::size_t at = shortForms.find(kind); at != std::string_view::npos) {
      out += shortValues[at];
      i += 2;
    } else if (kind == 'x') {
      out += static_cast<char>(readHex(quoted.substr(i + 2, 2)));
      i += 4;
    } else if (kind == 'u') {
      appendUtf8(out, static_cast<char32_t>(readHex(quoted.substr(i + 2, 4))));
      i += 6;
    } else {
      check(kind == 'U');
      appendUtf8(out, static_cast<char32_t>(readHex(quoted.substr(i + 2, 8))));
      i += 10;
    }
  }
  return out;
}

void checkDuration(const std::string& word) {
  const DurationParse parsed = parseDuration(word);
  check(parsed.value.has_value() == parsed.error.empty());
  if (!parsed.value) return;
  // Values are compared rather than texts, since one duration can be spelled in several ways. A
  // second parse that fails holds no value and so also breaks the check.
  const DurationParse again = parseDuration(formatDuration(*parsed.value));
  check(again.value == parsed.value);
}

void checkQuote(const std::string& word) {
  const std::string quoted = quoteGo(word);
  for (std::size_t i = 0; i < quoted.size();) {
    // A genuine U+FFFD takes three bytes, so its width tells it apart from the same rune reported
    // for a malformed byte.
    const DecodedRune decoded = decodeRune(std::string_view(quoted).substr(i));
    // Only valid UTF-8 and no raw control characters leave the quoting.
    check(decoded.rune != kRuneError || decoded.width == 3);
    check(decoded.rune >= U' ' && decoded.rune != 0x7F);
    i += decoded.width;
  }
  check(unquote(quoted) == word);
}

void checkTruncate(const std::string& word, std::size_t n) {
  const std::string prefix = truncateRunes(word, n);
  check(word.compare(0, prefix.size(), prefix) == 0);
  std::size_t runes = 0;
  for (std::string_view rest = prefix; !rest.empty(); ++runes) {
    rest.remove_prefix(decodeRune(rest).width);
  }
  // Fewer than n runes are allowed only when the word itself ran out.
  check(runes == n || (runes < n && prefix == word));
}

void checkFlags(const std::vector<std::string>& words) {
  std::string home, worker, cap, stake, node, chainId, fees;
  std::chrono::nanoseconds poll{};
  bool energy = false;
  std::string written;
  FlagSet set("run");
  set.setOutput([&written](std::string_view text) { written += text; });
  set.stringVar(&home, "home", "", "velmorad home");
  set.stringVar(&worker, "worker", "validator", "worker key name");
  set.stringVar(&cap, "cap", "cpu", "capability class to filter for");
  set.stringVar(&stake, "stake", "100000000000000000000nulox", "stake lock per commit");
  set.durationVar(&poll, "poll", 10s, "poll interval");
  set.stringVar(&node, "node", "tcp://127.0.0.1:26660", "cometbft rpc");
  set.stringVar(&chainId, "chain-id", "velmoradev-1", "chain id");
  set.stringVar(&fees, "fees", "2000nulox", "tx fee");
  set.boolVar(&energy, "energy", true, "auto-record energy via x/energy after settlement");

  // The listing is captured before parsing, so a failed parse that has already stored some flags
  // must still print the identical text.
  std::string listing;
  set.setOutput([&listing](std::string_view text) { listing += text; });
  set.usage();
  set.setOutput([&written](std::string_view text) { written += text; });

  const MaybeError error = set.parse(words);
  const std::vector<std::string>& rest = set.args();
  // Bounding the size first keeps the iterator subtraction below in range. The leftovers must then
  // be the tail of the input: two left of five words are the last two.
  check(rest.size() <= words.size());
  check(
      std::equal(rest.begin(), rest.end(), words.end() - static_cast<std::ptrdiff_t>(rest.size())));
  if (!error) {
    check(written.empty());
    return;
  }
  if (error->message == "flag: help requested") {
    check(written == listing);
  } else {
    check(written == error->message + "\n" + listing);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> words = splitWords(input);
  checkFlags(words);
  for (const std::string& word : words) {
    checkDuration(word);
    checkQuote(word);
    // The limit, 0 to 6, comes from the word itself, so a saved input replays identically. A
    // nine-byte word is cut to two runes, while one of up to six bytes must come back whole.
    checkTruncate(word, word.size() % 7);
  }
  return 0;
}
