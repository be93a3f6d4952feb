#include "chain/orders.h"

#include <utility>

namespace forgeloom {

const JsonRecord<jsonOrder>& jsonOrder::jsonFields() {
  static const JsonRecord<jsonOrder> record{"jsonOrder",
                                            {
                                                field<&jsonOrder::Id>("id"),
                                                field<&jsonOrder::Status>("status"),
                                                field<&jsonOrder::JobType>("job_type"),
                                                field<&jsonOrder::SpecHash>("spec_hash"),
                                                field<&jsonOrder::BountyAmount>("bounty_amount"),
                                                field<&jsonOrder::BountyDenom>("bounty_denom"),
                                            }};
  return record;
}

const JsonRecord<jsonOrders>& jsonOrders::jsonFields() {
  static const JsonRecord<jsonOrders> record{"jsonOrders", {field<&jsonOrders::Orders>("orders")}};
  return record;
}

parsedOrders parseOrders(std::string_view out) {
  jsonOrders listing;
  if (!jsonUnmarshal(out, listing)) return {std::move(listing), std::nullopt};
  // The first form's error is dropped: the bare list's error is the one reported.
  std::vector<jsonOrder> bare;
  if (MaybeError error = jsonUnmarshal(out, bare)) return {std::nullopt, std::move(error)};
  return {jsonOrders{std::move(bare)}, std::nullopt};
}

bool isOpenZK(const jsonOrder& order) {
  const bool open = order.Status == "ORDER_STATUS_OPEN" || order.Status == "OPEN";
  const bool zeroKnowledge = order.JobType == "JOB_ZK_PROOF" || order.JobType == "ZK_PROOF";
  return open && zeroKnowledge;
}

bool isSettled(const jsonOrder& order) {
  const std::string& status = order.Status;
  return status == "ORDER_STATUS_VERIFIED" || status == "VERIFIED" ||
         status == "ORDER_STATUS_PAID" || status == "PAID";
}

}  // namespace forgeloom
