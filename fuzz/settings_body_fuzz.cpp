// Arbitrary bytes as the body of a settings update and as the settings file. The update route
// accepts exactly the decoded records with a poll interval of 1 to 3600 seconds whose argument
// settings the loop can pass on, and answers what it saved; whatever is saved or loaded reads
// back as the same record; and the file loader (over the defaults) agrees field by field with
// the body decoder (over zeros).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json_read.h"
#include "base/utf8.h"
#include "dashboard/dashboard.h"
#include "dashboard/routes.h"
#include "dashboard/settings.h"
#include "fuzz_support.h"
#include "platform/atomic_file.h"

namespace {

using namespace forgeloom;
using fuzz::check;

constexpr std::string_view kTooLarge = "http: request body too large";

struct TextField {
  std::string Settings::*member;
};
constexpr TextField kTextFields[] = {
    {&Settings::JobFilter}, {&Settings::MinBounty}, {&Settings::CapClass}, {&Settings::Stake},
    {&Settings::Fees},      {&Settings::Node},      {&Settings::ChainID},
};

bool sameSettings(const Settings& a, const Settings& b) {
  if (a.PollSeconds != b.PollSeconds) return false;
  for (const TextField& field : kTextFields) {
    if (a.*field.member != b.*field.member) return false;
  }
  return true;
}

bool validUtf8(std::string_view text) {
  while (!text.empty()) {
    const DecodedRune rune = decodeRune(text);
    if (rune.rune == kRuneError && rune.width == 1) return false;
    text.remove_prefix(rune.width);
  }
  return true;
}

// The fuzzer's own reading of the rule the route enforces, written from what the rule is for and
// not from the route's code: a value the loop passes to the chain program as an argument word
// must not be read as a flag (a leading "-") nor drive or cut the line (any C0 control, DEL, or a
// C1 control, which valid UTF-8 writes as 0xC2 0x80..0x9F). The key of the first such value, in
// the order the route looks at them, or nothing.
std::optional<std::string_view> firstUnpassableKey(const Settings& s) {
  const auto unpassable = [](std::string_view v) {
    if (!v.empty() && v.front() == '-') return true;
    for (std::size_t i = 0; i < v.size(); ++i) {
      const auto byte = static_cast<unsigned char>(v[i]);
      if (byte < 0x20 || byte == 0x7f) return true;
      if (byte == 0xc2 && i + 1 < v.size()) {
        const auto next = static_cast<unsigned char>(v[i + 1]);
        if (next >= 0x80 && next <= 0x9f) return true;
      }
    }
    return false;
  };
  const std::pair<std::string_view, const std::string*> passedOn[] = {
      {"stake", &s.Stake}, {"fees", &s.Fees}, {"node", &s.Node}, {"chain_id", &s.ChainID}};
  for (const auto& [key, value] : passedOn) {
    if (unpassable(*value)) return key;
  }
  return std::nullopt;
}

void writeSettingsFile(std::string_view bytes) {
  std::ofstream(kSettingsFileName, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::unique_ptr<dashboard> loadDashboard() {
  return newDashboardWith(Hardware{});
}

// The limit: nothing past its first kSettingsBodyLimit bytes changes what a body decodes to.
void checkLimit(std::string_view body, const DecodedSettings& whole) {
  if (body.size() <= kSettingsBodyLimit) return;
  const DecodedSettings cut = decodeSettingsBody(body.substr(0, kSettingsBodyLimit));
  if (whole.error && whole.error->message == kTooLarge) {
    check(cut.error && (cut.error->message == "EOF" || cut.error->message == "unexpected EOF"),
          "only a value left incomplete by the limit is too large");
    return;
  }
  check(whole.error.has_value() == cut.error.has_value() &&
            (!whole.error || whole.error->message == cut.error->message),
        "bytes past the limit do not change the outcome");
  check(sameSettings(whole.settings, cut.settings), "bytes past the limit are not read");
}

// What the update route makes of the body, next to what the decoder alone says.
void checkRoute(std::string_view body, const DecodedSettings& decoded) {
  const std::unique_ptr<dashboard> d = loadDashboard();
  const Settings before = d->settings();
  const RequestRouter route = mux(*d, "");
  HttpReply reply;
  route(HttpRequest{"POST", "/api/settings", std::nullopt, std::nullopt, body}, reply);

  const bool inRange = decoded.settings.PollSeconds >= 1 && decoded.settings.PollSeconds <= 3600;
  if (decoded.error) {
    check(reply.status == 400 && reply.body == "bad json: " + decoded.error->message + "\n",
          "an undecodable body answers 400 with the decoder's message");
  } else if (!inRange) {
    check(reply.status == 400 && reply.body == "poll_seconds out of range\n",
          "a poll interval outside 1..3600 answers 400");
  } else if (const std::optional<std::string_view> key = firstUnpassableKey(decoded.settings)) {
    check(reply.status == 400 && reply.body.rfind(std::string(*key) + " ", 0) == 0 &&
              reply.body.back() == '\n',
          "a setting that cannot be passed on as an argument answers 400 naming it");
  } else {
    check(reply.status == 200, "a decoded body with a poll interval in range is accepted");
  }
  if (reply.status != 200) {
    check(sameSettings(d->settings(), before), "a refused update changes nothing");
    return;
  }
  check(sameSettings(d->settings(), decoded.settings), "an accepted update is the decoded record");

  HttpReply shown;
  route(HttpRequest{"GET", "/api/settings", std::nullopt, std::nullopt, {}}, shown);
  const std::optional<std::string> file = platform::readWholeFile(kSettingsFileName);
  check(file && *file == shown.body, "the file holds what the settings route shows");
  check(sameSettings(loadDashboard()->settings(), decoded.settings),
        "the saved file loads as the accepted record");
}

// The written form reads back as the record, by the file loader and by the update route.
void checkRoundTrip(const Settings& settings) {
  for (const TextField& field : kTextFields) {
    check(validUtf8(settings.*field.member), "decoded texts are valid UTF-8");
  }
  const std::string encoded = encodeSettings(settings);
  check(!jsonSyntaxError(encoded), "the written form is valid JSON");
  Settings again;
  check(!jsonUnmarshal(encoded, again), "the written form decodes without error");
  check(sameSettings(again, settings), "the written form decodes to the same record");
  if (encoded.size() <= kSettingsBodyLimit) {
    const DecodedSettings body = decodeSettingsBody(encoded);
    check(!body.error && sameSettings(body.settings, settings),
          "the written form is a body that decodes to the same record");
  }
}

// The file loader over the defaults against the body decoder over zeros: on one valid JSON
// document each field is the same in both, or untouched in both.
void checkLoader(std::string_view bytes, const DecodedSettings& decoded) {
  const std::string_view text = platform::withoutByteOrderMark(bytes);
  // Only one mark is dropped: a second one stays part of the text, so such a file is compared
  // only through the text's own load.
  if (text.size() != bytes.size() && platform::withoutByteOrderMark(text).size() == text.size()) {
    writeSettingsFile(text);
    const Settings plain = loadDashboard()->settings();
    writeSettingsFile(bytes);
    check(sameSettings(loadDashboard()->settings(), plain),
          "a file loads as the text after its byte order mark");
    return;
  }
  writeSettingsFile(bytes);
  const std::unique_ptr<dashboard> d = loadDashboard();
  const Settings loaded = d->settings();
  const Settings defaults = defaultSettings();
  if (jsonSyntaxError(bytes)) {
    check(sameSettings(loaded, defaults), "a file that is not JSON gives the defaults");
    return;
  }
  if (bytes.size() <= kSettingsBodyLimit) {
    const Settings zero;
    check(loaded.PollSeconds == decoded.settings.PollSeconds ||
              (loaded.PollSeconds == defaults.PollSeconds && decoded.settings.PollSeconds == 0),
          "loader and body decoder agree on poll_seconds");
    for (const TextField& field : kTextFields) {
      const std::string& fromFile = loaded.*field.member;
      const std::string& fromBody = decoded.settings.*field.member;
      check(fromFile == fromBody ||
                (fromFile == defaults.*field.member && fromBody == zero.*field.member),
            "loader and body decoder agree on each text field");
    }
  }
  checkRoundTrip(loaded);
  check(!d->replaceSettings(loaded), "the settings file can be saved");
  check(sameSettings(loadDashboard()->settings(), loaded), "a saved file loads as it was saved");
}

}  // namespace

// The dashboard keeps its settings file in the working directory.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::enterScratchFolder(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // A file that was no JSON object is kept aside at the save: those copies go too.
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    if (entry.path().filename().string().rfind(kSettingsFileName, 0) == 0) {
      std::filesystem::remove(entry.path());
    }
  }
  const DecodedSettings decoded = decodeSettingsBody(bytes);
  check(!decoded.error || !decoded.error->message.empty(), "an error carries a message");
  checkLimit(bytes, decoded);
  if (!decoded.error) checkRoundTrip(decoded.settings);
  checkRoute(bytes, decoded);
  checkLoader(bytes, decoded);
  return 0;
}
