#pragma once
// The energy state file: where it lives, what it holds, how it is read and its bytes as written
// (the store's state as two-space indented JSON, pending entries in byte order of their keys).
// Rewritten whole after every change, so each entry's text is kept between writes and only
// changed entries are encoded again. Everything that reads the file (the store, the dashboard's
// peek before the store opens, the simulator's status) reads it through readEnergyStateFile.

#include <cstdint>
#include <map>
#include <string>

#include "base/json_read.h"
#include "energy/measurement.h"
#include "energy/pending_key.h"
#include "platform/atomic_file.h"

namespace forgeloom {

inline constexpr const char* kEnergyStateFileName = "forgeloom-energy-state.json";

// The state file's path in the folder `dir`.
std::string energyStatePath(const std::string& dir);

// The persisted content of the store.
struct energyState {
  std::map<PendingKey, PendingEnergy> Pending;  // keyed by the order id's decimal text
  std::int64_t Recorded = 0;
  std::int64_t Failed = 0;
  std::string LastError;  // left out of the file when empty

  static const JsonRecord<energyState>& jsonFields();
};

// What a read of the state file found.
struct EnergyStateRead {
  enum class Kind {
    absent,      // no file (or no regular file) there: nothing to load, nothing to keep aside
    read,        // `state` holds the file's content
    unreadable,  // the file is there but could not be read: `reason` is the system's
    notJson,     // the file is not valid JSON: `reason` is the syntax error
  };
  Kind kind = Kind::absent;
  energyState state;
  std::string reason;

  // The file holds something that cannot be used, which an empty store would overwrite.
  bool unusable() const { return kind == Kind::unreadable || kind == Kind::notJson; }
};

// Reads the state file at `path`. A leading byte order mark is skipped; valid JSON of another
// shape, and values of the wrong type, read as the defaults; an entry's key names its order
// (an entry whose own order_id is missing or names another order is taken for the key's).
EnergyStateRead readEnergyStateFile(const std::string& path);
// The same, for a file already read (the store reads through its saver).
EnergyStateRead decodeEnergyStateFile(platform::StateFileRead file);

class StateFileEncoder {
 public:
  // The whole document; empty when a value cannot be encoded.
  std::string encode(const energyState& state);

  // The entry under key changed or left the table: its kept text is dropped.
  void forget(const PendingKey& key) { entries_.erase(key); }

 private:
  std::map<PendingKey, std::string> entries_;  // each entry's text at its place in the file
  std::size_t lastSize_ = 0;
};

std::string encodeEnergyState(const energyState& state);

}  // namespace forgeloom
