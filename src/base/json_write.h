#pragma once
// The JSON the program writes: byte for byte the output of the reference encoder, either compact
// (embedded texts such as a sample's JSON) or indented by two spaces (files and API replies).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace forgeloom {

enum class JsonLayout { compact, indented };

// A streaming builder. Calls chain; the first misuse or unencodable value is kept as the error
// and later calls are ignored, so a caller checks once at the end.
//
//   JsonWriter w(JsonLayout::indented);
//   w.beginObject().key("recorded").int64(3).key("pending").beginObject().endObject().endObject();
//   if (auto error = w.error()) ...; else use(w.bytes());
class JsonWriter {
 public:
  explicit JsonWriter(JsonLayout layout = JsonLayout::compact);

  // Room for a document of about this size, such as the previous one, to spare regrowing a big
  // buffer.
  void reserve(std::size_t bytes);

  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginList();
  JsonWriter& endList();
  JsonWriter& key(std::string_view name);

  JsonWriter& string(std::string_view text);
  JsonWriter& int64(std::int64_t value);
  JsonWriter& uint64(std::uint64_t value);
  JsonWriter& float64(double value);  // NaN and infinities are an encoding error
  JsonWriter& boolean(bool value);
  JsonWriter& null();

  // The first error, or an error when a container is still open.
  MaybeError error() const;
  std::string_view bytes() const { return std::string_view(out_.data(), used_); }
  std::string take();

 private:
  enum class Container { object, list };
  struct Level {
    Container container;
    std::size_t members = 0;
  };

  bool beforeValue();
  JsonWriter& openContainer(Container container, char opening);
  JsonWriter& closeContainer(Container container, char closing);
  void newLine(std::size_t depth);
  void fail(std::string message);
  // Room for at least n more bytes at the end of the output; advance() marks what was written.
  char* room(std::size_t n) {
    if (out_.size() - used_ < n) grow(n);
    return out_.data() + used_;
  }
  void grow(std::size_t n);
  void advance(const char* end) { used_ = static_cast<std::size_t>(end - out_.data()); }
  void put(std::string_view piece);

  JsonLayout layout_;
  // The output is written straight into the string's own storage: out_ is kept larger than
  // needed and only its first used_ bytes count. This avoids a size check and copy per piece.
  std::string out_;
  std::size_t used_ = 0;
  std::vector<Level> open_;
  bool afterKey_ = false;
  bool done_ = false;  // one top-level value has been written
  MaybeError error_;
};

// Appends text as a JSON string with the program's escaping: the HTML characters <, >, & and
// U+2028/U+2029 escaped, each byte of invalid UTF-8 written as \ufffd.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace forgeloom
