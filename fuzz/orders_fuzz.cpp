// Arbitrary bytes as a listing and as a tx reply: nothing may crash, a listing that parses
// parses the same again (also into the memory of an earlier listing), and text the syntax check
// accepts never fails as a syntax error.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "chain/orders.h"
#include "chain/tx_reply.h"

namespace {

bool sameOrders(const forgeloom::jsonOrders& a, const forgeloom::jsonOrders& b) {
  if (a.Orders.size() != b.Orders.size()) return false;
  for (std::size_t i = 0; i < a.Orders.size(); ++i) {
    const forgeloom::jsonOrder& x = a.Orders[i];
    const forgeloom::jsonOrder& y = b.Orders[i];
    if (x.Id != y.Id || x.Status != y.Status || x.JobType != y.JobType ||
        x.SpecHash != y.SpecHash || x.BountyAmount != y.BountyAmount ||
        x.BountyDenom != y.BountyDenom || x.Worker != y.Worker) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const forgeloom::ParsedOrders first = forgeloom::parseOrders(text);
  if (first.listing.has_value() == first.error.has_value()) std::abort();
  // Read into the memory of an earlier listing, the same text gives the same answer.
  std::vector<forgeloom::jsonOrder> spare{
      {"9", forgeloom::OrderStatus::open, "JOB_ZK_PROOF", std::string(64, 'f'), "100", "nulox",
       "velmora1spare"},
      {"10", forgeloom::OrderStatus::other, "", "", "", "", ""}};
  const forgeloom::ParsedOrders reused = forgeloom::parseOrders(text, spare);
  if (reused.listing.has_value() != first.listing.has_value() || reused.nextKey != first.nextKey ||
      (first.error && reused.error->message != first.error->message) ||
      (first.listing && !sameOrders(*first.listing, *reused.listing))) {
    std::abort();
  }
  if (first.listing) {
    const forgeloom::ParsedOrders again = forgeloom::parseOrders(text);
    if (!again.listing || !sameOrders(*first.listing, *again.listing)) std::abort();
    if (forgeloom::jsonSyntaxError(text)) std::abort();
  } else if (!forgeloom::jsonSyntaxError(text)) {
    // Valid JSON can only fail on a value of the wrong kind (or an exponent beyond the
    // parser's range), in the orders or in the pagination's next key.
    std::string_view message = first.error->message;
    if (message.starts_with("pagination: ")) message.remove_prefix(12);
    if (!message.starts_with("json: cannot unmarshal ") && !message.starts_with("json: exponent")) {
      std::abort();
    }
  }

  const std::optional<forgeloom::checkTxReply> reply = forgeloom::decodeTxReply(text);
  if (reply && forgeloom::jsonSyntaxError(text)) std::abort();
  return 0;
}
