#include "chain/orders.h"

#include <charconv>
#include <string_view>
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

ParsedOrders parseOrders(std::string_view out) {
  jsonOrders listing;
  if (!jsonUnmarshal(out, listing)) return {std::move(listing), std::nullopt};
  // The first form's error is dropped: the bare list's error is the one reported.
  std::vector<jsonOrder> bare;
  if (MaybeError error = jsonUnmarshal(out, bare)) return {std::nullopt, std::move(error)};
  return {jsonOrders{std::move(bare)}, std::nullopt};
}

// Names are compared as views of known length: a pass tests every order of a listing, and most
// names differ from these in length already.
using namespace std::string_view_literals;

bool isOpenZK(const jsonOrder& order) {
  const std::string_view status = order.Status;
  const std::string_view job = order.JobType;
  const bool open = status == "ORDER_STATUS_OPEN"sv || status == "OPEN"sv;
  return open && (job == "JOB_ZK_PROOF"sv || job == "ZK_PROOF"sv);
}

bool isSettled(const jsonOrder& order) {
  const std::string_view status = order.Status;
  return status == "ORDER_STATUS_VERIFIED"sv || status == "VERIFIED"sv ||
         status == "ORDER_STATUS_PAID"sv || status == "PAID"sv;
}

std::optional<std::uint64_t> parseOrderId(const std::string& id) {
  if (id.empty()) return std::nullopt;
  for (const char c : id) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value);
  if (error != std::errc() || end != id.data() + id.size()) return std::nullopt;
  return value;
}

}  // namespace forgeloom
