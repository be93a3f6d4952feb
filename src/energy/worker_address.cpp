#include "energy/worker_address.h"

#include "base/argument_word.h"
#include "base/text.h"
#include "energy/energy_recorder.h"

namespace forgeloom {

// The address is the first line the chain program printed, trimmed of white space (a keyring
// warning on a later line is no part of it). It must begin with the prefix, case and all, which
// also makes it at least eight characters long; nothing else about its form is tested: the prefix
// alone passes, and so do capitals, "_" or "." after it. What an address may hold is the chain's
// to say, and the chain refuses a wrong one itself when it is recorded with.
// The one rule kept is the one for every word handed to the chain program (base/argument_word.h,
// in its strict form): the address is an argument word of each record transaction, so one that
// holds a NUL, which would cut the word short, or another control character is no address. (It
// cannot be read as a flag: it begins with the prefix.)
std::optional<std::string> addressFromKeysShow(std::string_view output) {
  const std::string trimmed = trimSpace(output);
  std::string address = trimSpace(std::string_view(trimmed).substr(0, trimmed.find('\n')));
  if (!address.starts_with(kAddressPrefix)) return std::nullopt;
  if (argumentFault(address, ArgumentSource::fromOperator)) return std::nullopt;
  return address;
}

std::string workerAddress(energyRecorder& store, const runnerFunc& run) {
  if (std::string cached = store.cachedWorkerAddress(); !cached.empty()) return cached;
  // The key name becomes an argument word of this run and of every record: one refused as it
  // entered gives no address (and none is kept), so nothing is stamped or recorded with it.
  const KeyName* key = store.workerName().value();
  if (key == nullptr) return {};
  const RunOutput shown = run(ChainCommand::showKey(key->word()));
  if (shown.error) return {};
  const std::optional<std::string> address = addressFromKeysShow(shown.output);
  if (!address) return {};
  store.keepWorkerAddress(*address);
  return *address;
}

}  // namespace forgeloom
