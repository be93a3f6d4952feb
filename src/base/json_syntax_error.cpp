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
    }
    if (endTop_) return std::nullopt;
    if (!step(' ')) return error_;
    if (endTop_) return std::nullopt;
    return std::string("unexpected end of JSON input");
  }

 private:
  enum class State {
    BeginValueOrEmpty,
    BeginValue,
    BeginStringOrEmpty,
    BeginString,
    EndValue,
    EndTop,
    InString,
    InStringEsc,
    InStringEscU,
    InStringEscU1,
    InStringEscU12,
    InStringEscU123,
    Neg,
    One,
    Zero,
    Dot,
    Dot0,
    E,
    ESign,
    E0,
    T,
    Tr,
    Tru,
    F,
    Fa,
    Fal,
    Fals,
    N,
    Nu,
    Nul,
  };
  enum class Parse : unsigned char { ObjectKey, ObjectValue, ArrayValue };

  bool fail(unsigned char c, const char* context) {
    error_ = "invalid character " + quoteRune(c) + " " + context;
    return false;
  }

  bool push(unsigned char c, Parse parse) {
    stack_.push_back(parse);
    if (stack_.size() > json_detail::kMaxJsonDepth) return fail(c, "exceeded max depth");
    return true;
  }

  void pop() {
    stack_.pop_back();
    if (stack_.empty()) {
      state_ = State::EndTop;
      endTop_ = true;
    } else {
      state_ = State::EndValue;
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
        state_ = State::BeginStringOrEmpty;
        return push(c, Parse::ObjectKey);
      case '[':
        state_ = State::BeginValueOrEmpty;
        return push(c, Parse::ArrayValue);
      case '"':
        state_ = State::InString;
        return true;
      case '-':
        state_ = State::Neg;
        return true;
      case '0':
        state_ = State::Zero;
        return true;
      case 't':
        state_ = State::T;
        return true;
      case 'f':
        state_ = State::F;
        return true;
      case 'n':
        state_ = State::N;
        return true;
      default:
        break;
    }
    if (c >= '1' && c <= '9') {
      state_ = State::One;
      return true;
    }
    return fail(c, "looking for beginning of value");
  }

  bool endValue(unsigned char c) {
    if (stack_.empty()) {
      state_ = State::EndTop;
      endTop_ = true;
      return endTop(c);
    }
    if (isJsonSpace(c)) {
      state_ = State::EndValue;
      return true;
    }
    switch (stack_.back()) {
      case Parse::ObjectKey:
        if (c == ':') {
          stack_.back() = Parse::ObjectValue;
          state_ = State::BeginValue;
          return true;
        }
        return fail(c, "after object key");
      case Parse::ObjectValue:
        if (c == ',') {
          stack_.back() = Parse::ObjectKey;
          state_ = State::BeginString;
          return true;
        }
        if (c == '}') {
          pop();
          return true;
        }
        return fail(c, "after object key:value pair");
      case Parse::ArrayValue:
        if (c == ',') {
          state_ = State::BeginValue;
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

  bool zero(unsigned char c) {
    if (c == '.') {
      state_ = State::Dot;
      return true;
    }
    if (c == 'e' || c == 'E') {
      state_ = State::E;
      return true;
    }
    return endValue(c);
  }

  bool eSign(unsigned char c) {
    if (isDigit(c)) {
      state_ = State::E0;
      return true;
    }
    return fail(c, "in exponent of numeric literal");
  }

  bool step(unsigned char c) {
    switch (state_) {
      case State::BeginValueOrEmpty:
        if (isJsonSpace(c)) return true;
        if (c == ']') return endValue(c);
        return beginValue(c);
      case State::BeginValue:
        return beginValue(c);
      case State::BeginStringOrEmpty:
        if (isJsonSpace(c)) return true;
        if (c == '}') {
          stack_.back() = Parse::ObjectValue;
          return endValue(c);
        }
        [[fallthrough]];
      case State::BeginString:
        if (isJsonSpace(c)) return true;
        if (c == '"') {
          state_ = State::InString;
          return true;
        }
        return fail(c, "looking for beginning of object key string");
      case State::EndValue:
        return endValue(c);
      case State::EndTop:
        return endTop(c);
      case State::InString:
        if (c == '"') {
          state_ = State::EndValue;
        } else if (c == '\\') {
          state_ = State::InStringEsc;
        } else if (c < 0x20) {
          return fail(c, "in string literal");
        }
        return true;
      case State::InStringEsc:
        if (std::strchr("bfnrt\\/\"", c) != nullptr && c != 0) {
          state_ = State::InString;
          return true;
        }
        if (c == 'u') {
          state_ = State::InStringEscU;
          return true;
        }
        return fail(c, "in string escape code");
      case State::InStringEscU:
      case State::InStringEscU1:
      case State::InStringEscU12:
      case State::InStringEscU123:
        if (hexDigitValue(static_cast<char>(c)) < 0)
          return fail(c, "in \\u hexadecimal character escape");
        state_ = state_ == State::InStringEscU123
                     ? State::InString
                     : static_cast<State>(static_cast<int>(state_) + 1);
        return true;
      case State::Neg:
        if (c == '0') {
          state_ = State::Zero;
          return true;
        }
        if (c >= '1' && c <= '9') {
          state_ = State::One;
          return true;
        }
        return fail(c, "in numeric literal");
      case State::One:
        if (isDigit(c)) return true;
        return zero(c);
      case State::Zero:
        return zero(c);
      case State::Dot:
        if (isDigit(c)) {
          state_ = State::Dot0;
          return true;
        }
        return fail(c, "after decimal point in numeric literal");
      case State::Dot0:
        if (isDigit(c)) return true;
        if (c == 'e' || c == 'E') {
          state_ = State::E;
          return true;
        }
        return endValue(c);
      case State::E:
        if (c == '+' || c == '-') {
          state_ = State::ESign;
          return true;
        }
        return eSign(c);
      case State::ESign:
        return eSign(c);
      case State::E0:
        if (isDigit(c)) return true;
        return endValue(c);
      case State::T:
        return literal(c, 'r', State::Tr, "in literal true (expecting 'r')");
      case State::Tr:
        return literal(c, 'u', State::Tru, "in literal true (expecting 'u')");
      case State::Tru:
        return literal(c, 'e', State::EndValue, "in literal true (expecting 'e')");
      case State::F:
        return literal(c, 'a', State::Fa, "in literal false (expecting 'a')");
      case State::Fa:
        return literal(c, 'l', State::Fal, "in literal false (expecting 'l')");
      case State::Fal:
        return literal(c, 's', State::Fals, "in literal false (expecting 's')");
      case State::Fals:
        return literal(c, 'e', State::EndValue, "in literal false (expecting 'e')");
      case State::N:
        return literal(c, 'u', State::Nu, "in literal null (expecting 'u')");
      case State::Nu:
        return literal(c, 'l', State::Nul, "in literal null (expecting 'l')");
      case State::Nul:
        return literal(c, 'l', State::EndValue, "in literal null (expecting 'l')");
    }
    return false;
  }

  State state_ = State::BeginValue;
  std::vector<Parse> stack_;
  bool endTop_ = false;
  std::string error_;
};

}  // namespace

std::optional<std::string> jsonSyntaxError(std::string_view data) {
  return GoScanner().check(data);
}

}  // namespace forgeloom
