#include "chain/orders.h"

#include <string_view>
#include <utility>

namespace forgeloom {

const JsonRecord<jsonOrder>& jsonOrder::jsonFields() {
  static const JsonRecord<jsonOrder> record{
      "jsonOrder",
      {
          field<&jsonOrder::Id>("id"),
          field<&jsonOrder::Status>("status"),
          field<&jsonOrder::JobType>("job_type"),
          field<&jsonOrder::SpecHash>("spec_hash"),
          field<&jsonOrder::BountyAmount>("bounty_amount"),
          field<&jsonOrder::BountyDenom>("bounty_denom"),
          ignoringOtherKinds(field<&jsonOrder::Worker>("worker")),
      }};
  return record;
}

const JsonRecord<jsonOrders>& jsonOrders::jsonFields() {
  static const JsonRecord<jsonOrders> record{"jsonOrders", {field<&jsonOrders::Orders>("orders")}};
  return record;
}

namespace {

struct ListingPagination {
  std::string NextKey;

  static const JsonRecord<ListingPagination>& jsonFields() {
    static const JsonRecord<ListingPagination> record{
        "ListingPagination", {field<&ListingPagination::NextKey>("next_key")}};
    return record;
  }
};

// The object form as the chain prints it: the orders and the pointer to the next page.
struct ListingPage {
  std::vector<jsonOrder> Orders;
  ListingPagination Pagination;

  static const JsonRecord<ListingPage>& jsonFields() {
    static const JsonRecord<ListingPage> record{
        "ListingPage",
        {field<&ListingPage::Orders>("orders"),
         ignoringOtherKinds(field<&ListingPage::Pagination>("pagination"))}};
    return record;
  }
};

bool startsAsList(std::string_view out) {
  const std::size_t first = out.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && out[first] == '[';
}

}  // namespace

// One decoding in the ordinary case (an object whose orders and pagination read well). A bare
// list cannot be the object form, so it goes to the second form at once; the error returned is
// that form's all the same.
ParsedOrders parseOrders(std::string_view out) {
  std::vector<jsonOrder> none;
  return parseOrders(out, none);
}

ParsedOrders parseOrders(std::string_view out, std::vector<jsonOrder>& spare) {
  if (!startsAsList(out)) {
    ListingPage page;
    MaybeError pageError = jsonUnmarshal(out, page, spare);
    if (!pageError) {
      return {jsonOrders{std::move(page.Orders)}, std::nullopt, std::move(page.Pagination.NextKey)};
    }
    // Orders that read well beside a pagination that does not: the pagination's fault.
    jsonOrders object;
    if (!jsonUnmarshal(out, object)) {
      return {std::nullopt, makeError("pagination: " + pageError->message), {}};
    }
  }
  // The first form's error is dropped: the bare list's error is the one reported.
  std::vector<jsonOrder> bare;
  if (MaybeError error = jsonUnmarshal(out, bare, spare)) {
    return {std::nullopt, std::move(error), {}};
  }
  return {jsonOrders{std::move(bare)}, std::nullopt, {}};
}

// Job names are compared as views of known length: a pass tests every order of a listing, and
// most names differ from these in length already.
using namespace std::string_view_literals;

bool isOpenZK(const jsonOrder& order) {
  const std::string_view job = order.JobType;
  return order.Status == OrderStatus::open && (job == "JOB_ZK_PROOF"sv || job == "ZK_PROOF"sv);
}

bool isSettled(const jsonOrder& order) {
  return order.Status == OrderStatus::verified || order.Status == OrderStatus::paid;
}

}  // namespace forgeloom
