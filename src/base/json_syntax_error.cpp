// Go's syntax errors for text that is not one valid JSON value.

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.h"
#include "base/json_read.h"
#include "base/quote.h"
#include "base/text.h"

namespace forgeloom {
namespace {

// A byte-by-byte JSON checker with Go's scanner states, so that a rejected text is reported in
// Go's words. It runs only after the fast parser has failed.
class GoScanner {
 public:
  std::optional<std::string> check(std::string_view data) {
    for (const char ch : data) {
      if (!step(static_cast<unsigned char>(ch))) return error_;
      ++at_;
    }
    if (endTop_) return std::nullopt;
    // The added space closes a top-level number, literal or string, which ends only at the byte
    // after it. "12" passes that way, "[1" stays open and gives the end-of-input message, and "-"
    // fails on the space itself.
    if (!step(' ')) return error_;
    if (endTop_) return std::nullopt;
    return std::string("unexpected end of JSON input");
  }

  // Stops where the first value ends, as a stream decoder does: what follows is not read.
  JsonValueSpan first(std::string_view data) {
    for (const char ch : data) {
      // A byte that ends a number, a literal or a string may itself be refused after it: the
      // value has ended all the same.
      if (!step(static_cast<unsigned char>(ch)) && !endTop_) return {0, error_};
      if (endTop_) return {valueEnd_, std::nullopt};
      ++at_;
    }
    // at_ now equals the text's length, so a scalar closed by this added space ends there: "12"
    // gives an end of 2.
    if (!step(' ')) return {0, error_};
    if (endTop_) return {valueEnd_, std::nullopt};
    return {0, std::string("unexpected end of JSON input")};
  }

 private:
  enum class State {
    beginValueOrEmpty,
    beginValue,
    beginStringOrEmpty,
    beginString,
    endValue,
    endTop,
    inString,
    inStringEsc,
    // These four must stay adjacent and in this order: step() moves from one to the next by adding
    // one, counting the four hex digits.
    inStringEscU,
    inStringEscU1,
    inStringEscU12,
    inStringEscU123,
    neg,
    one,
    zero,
    dot,
    dot0,
    e,
    eSign,
    e0,
    t,
    tr,
    tru,
    f,
    fa,
    fal,
    fals,
    n,
    nu,
    nul,
  };
  // What the innermost open container is reading. An object's entry switches between key and value
  // at each ':' and ','; an array's never changes.
  enum class Parse : unsigned char { objectKey, objectValue, arrayValue };

  bool fail(unsigned char c, const char* context) {
    error_ = "invalid character " + quoteRune(c) + " " + context;
    return false;
  }

  // The entry is added before the test, so exactly kMaxJsonDepth open containers pass and one more
  // fails.
  bool push(unsigned char c, Parse parse) {
    stack_.push_back(parse);
    if (stack_.size() > json_detail::kMaxJsonDepth) return fail(c, "exceeded max depth");
    return true;
  }

  // Needs a non-empty stack. A closing bracket that empties it ends the top value at once, while a
  // scalar has to wait for its next byte.
  void pop() {
    stack_.pop_back();
    if (stack_.empty()) {
      state_ = State::endTop;
      endTop_ = true;
      valueEnd_ = at_ + 1;  // the closing bracket is the value's last byte
    } else {
      state_ = State::endValue;
    }
  }

  bool literal(unsigned char c, char expected, State next, const char* context) {
    if (c != static_cast<unsigned char>(expected)) return fail(c, context);
    state_ = next;
    return true;
  }

  static bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

  bool beginValue(unsigned char c) {
    if (isJsonSpace(c)) return true;
    switch (c) {
      case '{':
        state_ = State::beginStringOrEmpty;
        return push(c, Parse::objectKey);
      case '[':
        state_ = State::beginValueOrEmpty;
        return push(c, Parse::arrayValue);
      case '"':
        state_ = State::inString;
        return true;
      case '-':
        state_ = State::neg;
        return true;
      // No digit may follow a leading zero: in "01" the 1 goes from zero() to endValue() and is
      // refused as a byte after the value.
      case '0':
        state_ = State::zero;
        return true;
      case 't':
        state_ = State::t;
        return true;
      case 'f':
        state_ = State::f;
        return true;
      case 'n':
        state_ = State::n;
        return true;
      default:
        break;
    }
    if (c >= '1' && c <= '9') {
      state_ = State::one;
      return true;
    }
    return fail(c, "looking for beginning of value");
  }

  // Takes the byte after a value, which the number states pass on when it can't extend the number.
  // In "[12]" the ']' thus both ends 12 and closes the array.
  bool endValue(unsigned char c) {
    if (stack_.empty()) {
      state_ = State::endTop;
      endTop_ = true;
      valueEnd_ = at_;  // a scalar ends before the byte that shows it has ended
      return endTop(c);
    }
    if (isJsonSpace(c)) {
      // Leaves a number state behind: without this, the 2 in "[1 2]" would be read as another
      // digit of the first number.
      state_ = State::endValue;
      return true;
    }
    switch (stack_.back()) {
      case Parse::objectKey:
        if (c == ':') {
          stack_.back() = Parse::objectValue;
          state_ = State::beginValue;
          return true;
        }
        return fail(c, "after object key");
      case Parse::objectValue:
        if (c == ',') {
          stack_.back() = Parse::objectKey;
          // beginString accepts no '}', so a comma before the closing brace is refused; the array
          // case below gets the same through beginValue.
          state_ = State::beginString;
          return true;
        }
        if (c == '}') {
          pop();
          return true;
        }
        return fail(c, "after object key:value pair");
      case Parse::arrayValue:
        if (c == ',') {
          state_ = State::beginValue;
          return true;
        }
        if (c == ']') {
          pop();
          return true;
        }
        return fail(c, "after array element");
    }
    return false;
  }

  bool endTop(unsigned char c) {
    if (!isJsonSpace(c)) return fail(c, "after top-level value");
    return true;
  }

  // Shared by both integer states once the digits are over: State::one takes further digits itself
  // before it calls this.
  bool zero(unsigned char c) {
    if (c == '.') {
      state_ = State::dot;
      return true;
    }
    if (c == 'e' || c == 'E') {
      state_ = State::e;
      return true;
    }
    return endValue(c);
  }

  bool eSign(unsigned char c) {
    if (isDigit(c)) {
      state_ = State::e0;
      return true;
    }
    return fail(c, "in exponent of numeric literal");
  }

  bool step(unsigned char c) {
    switch (state_) {
      case State::beginValueOrEmpty:
        if (isJsonSpace(c)) return true;
        if (c == ']') return endValue(c);
        return beginValue(c);
      case State::beginValue:
        return beginValue(c);
      case State::beginStringOrEmpty:
        if (isJsonSpace(c)) return true;
        if (c == '}') {
          // endValue() takes '}' only from objectValue, so an empty object's entry is switched
          // first; left at objectKey, "{}" would be refused for want of a colon.
          stack_.back() = Parse::objectValue;
          return endValue(c);
        }
        [[fallthrough]];
      case State::beginString:
        if (isJsonSpace(c)) return true;
        if (c == '"') {
          state_ = State::inString;
          return true;
        }
        return fail(c, "looking for beginning of object key string");
      case State::endValue:
        return endValue(c);
      case State::endTop:
        return endTop(c);
      case State::inString:
        if (c == '"') {
          state_ = State::endValue;
        } else if (c == '\\') {
          state_ = State::inStringEsc;
        } else if (c < 0x20) {
          // Only raw control bytes are refused; bytes from 0x80 up pass, so invalid UTF-8 is no
          // error here.
          return fail(c, "in string literal");
        }
        return true;
      case State::inStringEsc:
        // strchr also matches the terminating NUL of its list, so a zero byte has to be ruled out
        // separately.
        if (std::strchr("bfnrt\\/\"", c) != nullptr && c != 0) {
          state_ = State::inString;
          return true;
        }
        if (c == 'u') {
          state_ = State::inStringEscU;
          return true;
        }
        return fail(c, "in string escape code");
      case State::inStringEscU:
      case State::inStringEscU1:
      case State::inStringEscU12:
      case State::inStringEscU123:
        if (hexDigitValue(static_cast<char>(c)) < 0)
          return fail(c, "in \\u hexadecimal character escape");
        state_ = state_ == State::inStringEscU123
                     ? State::inString
                     : static_cast<State>(static_cast<int>(state_) + 1);
        return true;
      case State::neg:
        if (c == '0') {
          state_ = State::zero;
          return true;
        }
        if (c >= '1' && c <= '9') {
          state_ = State::one;
          return true;
        }
        return fail(c, "in numeric literal");
      case State::one:
        if (isDigit(c)) return true;
        return zero(c);
      case State::zero:
        return zero(c);
      case State::dot:
        if (isDigit(c)) {
          state_ = State::dot0;
          return true;
        }
        return fail(c, "after decimal point in numeric literal");
      case State::dot0:
        if (isDigit(c)) return true;
        if (c == 'e' || c == 'E') {
          state_ = State::e;
          return true;
        }
        return endValue(c);
      case State::e:
        if (c == '+' || c == '-') {
          state_ = State::eSign;
          return true;
        }
        // The sign is optional, but a digit is not: "1e" fails on the space added at the end.
        return eSign(c);
      case State::eSign:
        return eSign(c);
      case State::e0:
        if (isDigit(c)) return true;
        return endValue(c);
      case State::t:
        return literal(c, 'r', State::tr, "in literal true (expecting 'r')");
      case State::tr:
        return literal(c, 'u', State::tru, "in literal true (expecting 'u')");
      case State::tru:
        // The last letter leads to endValue, not to an end: in "truex" the x shows that the value
        // is over and is itself refused.
        return literal(c, 'e', State::endValue, "in literal true (expecting 'e')");
      case State::f:
        return literal(c, 'a', State::fa, "in literal false (expecting 'a')");
      case State::fa:
        return literal(c, 'l', State::fal, "in literal false (expecting 'l')");
      case State::fal:
        return literal(c, 's', State::fals, "in literal false (expecting 's')");
      case State::fals:
        return literal(c, 'e', State::endValue, "in literal false (expecting 'e')");
      case State::n:
        return literal(c, 'u', State::nu, "in literal null (expecting 'u')");
      case State::nu:
        return literal(c, 'l', State::nul, "in literal null (expecting 'l')");
      case State::nul:
        return literal(c, 'l', State::endValue, "in literal null (expecting 'l')");
    }
    return false;
  }

  State state_ = State::beginValue;
  // One entry per open container, innermost last; empty means the value being read is the top one.
  std::vector<Parse> stack_;
  // Set once and never cleared. It holds even when the byte that ended the value was refused,
  // which first() relies on.
  bool endTop_ = false;
  std::size_t at_ = 0;        // the byte being read
  std::size_t valueEnd_ = 0;  // once endTop_: where the top value's text ends
  std::string error_;
};

}  // namespace

// Each call takes a new scanner, because state_, stack_ and at_ are never reset. No error comes
// back when the scanner accepts the whole text.
std::optional<std::string> jsonSyntaxError(std::string_view data) {
  return GoScanner().check(data);
}

// The end counts from the start of data, leading spaces included: two spaces and then "7," give 3.
JsonValueSpan firstJsonValue(std::string_view data) {
  return GoScanner().first(data);
}

}  // namespace forgeloom
