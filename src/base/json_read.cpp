// The reader's driver: the plain reader first, Boost's parser when the text is not plain, then
// the lenient pass for what only the strict one refuses, and Go's syntax error for the rest.

#include "base/json_read.h"

#include <boost/json/basic_parser_impl.hpp>

#include <exception>

#include "base/json_binder.h"
#include "base/json_plain_reader.h"
#include "base/json_surrogates.h"
#include "base/text.h"

namespace forgeloom::json_detail {
namespace {

DecodeOutcome finished(MaybeError error, bool keepTarget) {
  DecodeOutcome outcome;
  outcome.error = std::move(error);
  outcome.keepTarget = keepTarget;
  return outcome;
}

DecodeOutcome again() {
  DecodeOutcome retry;
  retry.retry = true;
  return retry;
}

bool onlySpace(std::string_view text) {
  for (const char c : text) {
    if (!isJsonSpace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

DecodeOutcome decode(DecodeAttempt& attempt, void* target, const JsonType& type) {
  const std::string_view data = attempt.text;
  try {
    if (!attempt.plainTried) {
      attempt.plainTried = true;
      Binder binder(target, type, false, data.size(), attempt.spareList, attempt.spareType);
      if (readPlainJson(data, binder)) return finished(binder.takeError(), true);
      // Not plain: what was bound so far is dropped, and Boost's parser reads it all again.
      return again();
    }
    bj::parse_options options;
    options.max_depth = kMaxJsonDepth;
    options.allow_invalid_utf8 = attempt.lenient;
    bj::basic_parser<Binder> parser(options, target, type, attempt.lenient, data.size(),
                                    attempt.spareList, attempt.spareType);
    bj::error_code ec;
    const std::size_t used = parser.write_some(false, data.data(), data.size(), ec);
    if (!ec && onlySpace(data.substr(used))) return finished(parser.handler().takeError(), true);
    if (std::optional<std::string> message = jsonSyntaxError(data)) {
      return finished(Error{std::move(*message)}, false);
    }
    // Valid for Go but refused by the strict pass: invalid UTF-8 is read leniently and lone
    // surrogates after rewriting them. Anything else (an exponent beyond 32 bits) is reported
    // in the parser's words.
    if (!attempt.lenient) {
      attempt.lenient = true;
      attempt.rewritten = replaceLoneSurrogates(data);
      if (!attempt.rewritten.empty()) attempt.text = attempt.rewritten;
      return again();
    }
    return finished(Error{"json: " + ec.message()}, false);
  } catch (const std::exception& e) {
    return finished(Error{std::string("json: ") + e.what()}, false);
  }
}

}  // namespace forgeloom::json_detail
