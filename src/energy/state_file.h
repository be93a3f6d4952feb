#pragma once
// The bytes of the energy state file: the store's state as two-space indented JSON, pending
// entries in byte order of their keys. Rewritten whole after every change, so each entry's text
// is kept between writes and only changed entries are encoded again.

#include <map>
#include <string>

namespace forgeloom {

struct energyState;

class StateFileEncoder {
 public:
  // The whole document; empty when a value cannot be encoded.
  std::string encode(const energyState& state);

  // The entry under key changed or left the table: its kept text is dropped.
  void forget(const std::string& key) { entries_.erase(key); }

 private:
  std::map<std::string, std::string> entries_;  // each entry's text at its place in the file
  std::size_t lastSize_ = 0;
};

std::string encodeEnergyState(const energyState& state);

}  // namespace forgeloom
