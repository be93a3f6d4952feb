#pragma once
// The order cycle for one eligible order: commit with a stake, form the result digest,
// submit the result. Both work loops run it and react at its report points.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/argument_value.h"
#include "base/error.h"
#include "chain/orders.h"
#include "chain/runner.h"

namespace forgeloom {

// Why a transaction the chain admitted could not be seen in its block (see chain/tx_confirm.h),
// or nothing when it was seen there or nothing could be confirmed. An unconfirmed step has not
// taken (yet): it counts for nothing until the chain's answer comes in a later pass.
using Unconfirmed = std::optional<std::string>;

// What a caller hears from the cycle, in this order as far as the cycle gets. A commit or submit
// that failed in its block is a failure like one the chain refused at once. A commit whose block
// was not seen is reported as committed with the reason, and ends the cycle: the submit waits
// until a later pass sees the commit in its block (submitOrder).
class OrderCycleReports {
 public:
  virtual ~OrderCycleReports() = default;
  virtual void beforeCommit(const jsonOrder& order) = 0;
  virtual void commitFailed(const jsonOrder& order, const Error& error) = 0;
  virtual void committed(const jsonOrder& order, const Unconfirmed& unconfirmed) = 0;
  virtual void submitFailed(const jsonOrder& order, const Error& error) = 0;
  // `ended`: when the submit's broadcast came back, if its block was waited for after it.
  virtual void submitted(const jsonOrder& order, const std::string& resultDigest,
                         const Unconfirmed& unconfirmed,
                         const std::optional<RunEndMarks>& ended) = 0;
};

// Each value checked as it entered (base/argument_value.h): a refused one fails the commit.
struct OrderCycleSettings {
  Checked<KeyName> keyName;
  Checked<Stake> stake;
  Checked<Fees> fees;
};

// The placeholder result: SHA-256 of "specHash:keyName" in lower-case hex.
std::string resultDigest(const std::string& specHash, const std::string& keyName);

// The words of one order's two transactions, once every value they pass was found fit to be
// passed on, and the result digest the submit carries.
struct OrderTxWords {
  ChainCommand commit;
  ChainCommand submit;
  std::string digest;
};

// The order's words, or why one of them may not be passed on (the check the cycle makes before
// its commit).
std::variant<OrderTxWords, Error> orderTxWords(const jsonOrder& order,
                                               const OrderCycleSettings& settings);

void fillOrder(const jsonOrder& order, const runnerFunc& run, const OrderCycleSettings& settings,
               OrderCycleReports& reports);

// The rest of the cycle after a commit that took: the submit and its report.
void submitOrder(const jsonOrder& order, const runnerFunc& run, const OrderCycleSettings& settings,
                 OrderCycleReports& reports);

}  // namespace forgeloom
