#pragma once
// The order cycle for one eligible order: commit with a stake, form the result digest,
// submit the result. Both work loops run it and react at its report points.

#include <string>

#include "base/error.h"
#include "chain/orders.h"
#include "chain/runner.h"

namespace forgeloom {

// What a caller hears from the cycle, in this order as far as the cycle gets.
class OrderCycleReports {
 public:
  virtual ~OrderCycleReports() = default;
  virtual void beforeCommit(const jsonOrder& order) = 0;
  virtual void commitFailed(const jsonOrder& order, const Error& error) = 0;
  virtual void committed(const jsonOrder& order) = 0;
  virtual void submitFailed(const jsonOrder& order, const Error& error) = 0;
  virtual void submitted(const jsonOrder& order, const std::string& resultDigest) = 0;
};

struct OrderCycleSettings {
  std::string keyName;
  std::string stake;
  std::string fees;
};

// The placeholder result: SHA-256 of "specHash:keyName" in lower-case hex.
std::string resultDigest(const std::string& specHash, const std::string& keyName);

void fillOrder(const jsonOrder& order, const runnerFunc& run, const OrderCycleSettings& settings,
               OrderCycleReports& reports);

}  // namespace forgeloom
