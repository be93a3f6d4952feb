/*
 * Checks how order ids and JSON order listings are read, and which orders then count as open ZK
 * proof orders or as settled. Most tests give text to parseOrders and get either a listing, with a
 * next page key where the object form names one, or an error; they assert that there is no error
 * before they dereference the listing. Some also pass a vector of earlier orders, whose elements
 * the parser takes for reuse, and check that no old field shows through.
 */
#include "chain/orders.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace forgeloom {
namespace {

// Joins the ids in listing order, so one comparison checks their number and their order together;
// a listing without orders gives an empty string.
std::string ids(const jsonOrders& listing) {
  std::string out;
  for (const jsonOrder& order : listing.Orders) out += (out.empty() ? "" : ",") + order.Id;
  return out;
}

TEST(OrderIdParse, DigitsOnlyWithinSixtyFourBits) {
  struct Case {
    const char* id;
    std::optional<std::uint64_t> value;
  };
  // 18446744073709551615 is 2^64 - 1, the largest value that fits. The next number must give no id
  // instead of wrapping round to 0. Leading zeros are accepted, so "0042" is 42, but signs, spaces
  // and the superscript two in the last row are not digits here.
  const Case cases[] = {
      {"42", 42},
      {"0042", 42},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"abc", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 42", std::nullopt},
      {"42 ", std::nullopt},
      {"", std::nullopt},
      {"4\u00b2", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<OrderId> id = OrderId::parse(c.id);
    // The id is turned into an optional number so that a refused id can be compared with nullopt
    // in the same expression as an accepted one.
    EXPECT_EQ(id ? std::optional(id->value()) : std::nullopt, c.value) << c.id;
  }
}

TEST(ParseOrders, AcceptsTheObjectAndTheBareListForms) {
  struct Case {
    const char* name;
    std::string out;
    std::string ids;
    // A row that leaves this out expects an empty key, which means that the listing names no next
    // page.
    std::string nextKey = "";
  };
  // Only an object under "pagination" can give a key: "Ng==" counts as its next_key, but the same
  // text directly under "pagination" is ignored without an error. Null text, null orders and an
  // empty object all read as a listing with no orders, not as a failure.
  const Case cases[] = {
      {"object", R"({"orders":[{"id":"1"},{"id":"2"}],"pagination":{"next_key":null}})", "1,2"},
      {"object naming its next page",
       R"({"orders":[{"id":"1"}],"Pagination":{"next_key":"Ng==","total":"9"}})", "1", "Ng=="},
      {"pagination as text", R"({"orders":[{"id":"1"}],"pagination":"Ng=="})", "1"},
      {"pagination as a number", R"({"pagination":4,"orders":[{"id":"2"}]})", "2"},
      {"bare list", R"([{"id":"7"},{"id":"3"}])", "7,3"},
      {"object with empty list", R"({"orders":[]})", ""},
      {"empty object", "{}", ""},
      {"null orders", R"({"orders":null})", ""},
      {"null text", "null", ""},
      {"empty bare list", "[]", ""},
      {"trailing line feed", "{\"orders\":[{\"id\":\"5\"}]}\n", "5"},
  };
  for (const Case& c : cases) {
    const ParsedOrders parsed = parseOrders(c.out);
    // The message is streamed only when the assertion fails, which is just when error is set, so
    // dereferencing it here is sound.
    ASSERT_FALSE(parsed.error) << c.name << ": " << parsed.error->message;
    ASSERT_TRUE(parsed.listing) << c.name;
    EXPECT_EQ(ids(*parsed.listing), c.ids) << c.name;
    EXPECT_EQ(parsed.nextKey, c.nextKey) << c.name;
  }
}

TEST(ParseOrders, ReadsEveryFieldWithKeysInAnyLetterCase) {
  // The unknown key "extra" holds an object with a list inside, which the parser has to pass over
  // whole before it reaches the second order.
  const ParsedOrders parsed = parseOrders(
      R"({"orders":[{"ID":"42","Status":"ORDER_STATUS_OPEN","Job_Type":"JOB_ZK_PROOF",)"
      R"("spec_hash":"ab","bounty_amount":"1000","bounty_denom":"nulox","extra":{"x":[1]}},)"
      R"({"id":"43","status":null}]})");
  ASSERT_FALSE(parsed.error);
  ASSERT_EQ(parsed.listing->Orders.size(), 2u);
  const jsonOrder& order = parsed.listing->Orders[0];
  EXPECT_EQ(order.Id, "42");
  EXPECT_EQ(order.Status, OrderStatus::open);
  EXPECT_EQ(order.JobType, "JOB_ZK_PROOF");
  EXPECT_EQ(order.SpecHash, "ab");
  EXPECT_EQ(order.BountyAmount, "1000");
  EXPECT_EQ(order.BountyDenom, "nulox");
  EXPECT_EQ(parsed.listing->Orders[1].Status, OrderStatus::other);
}

// A second "orders" is the listing: its order does not inherit the status, job type and
// spec_hash of the first list's order at the same place.
TEST(ParseOrders, ARepeatedOrdersKeyReplacesTheEarlierListWhole) {
  const ParsedOrders parsed =
      parseOrders(R"({"orders":[{"id":"1","status":"ORDER_STATUS_OPEN","job_type":"JOB_ZK_PROOF",)"
                  R"("spec_hash":"x"}],"orders":[{"id":"2"}]})");
  ASSERT_FALSE(parsed.error);
  // One order and not two: the lists are not joined.
  ASSERT_EQ(parsed.listing->Orders.size(), 1u);
  const jsonOrder& order = parsed.listing->Orders[0];
  EXPECT_EQ(order.Id, "2");
  EXPECT_EQ(order.Status, OrderStatus::other);
  EXPECT_EQ(order.JobType, "");
  EXPECT_EQ(order.SpecHash, "");
  // With the status and job type of the first list's order this would be true, so it shows what a
  // leftover would do: order 2 would look open for work.
  EXPECT_FALSE(isOpenZK(order));
}

// The worker an order was given to is read where the listing names it as text; a listing
// without it, or with a value of another kind there, reads as one that never had the key: no
// error, and the rest of the order (before and after the key) still read.
TEST(ParseOrders, TheOrdersWorkerIsReadOnlyFromText) {
  struct Case {
    const char* name;
    std::string worker;  // the "worker" member, empty for none
    std::string read;
  };
  // The nested object and the number with sign, fraction and exponent check that a value of
  // another kind is skipped to its very end. In the last row the key comes twice, and the number
  // before the text does not keep the text from being read.
  const Case cases[] = {
      {"none", "", ""},
      {"text", R"("worker":"velmora1abc",)", "velmora1abc"},
      {"text in other letter case", R"("WORKER":"velmora1abc",)", "velmora1abc"},
      {"empty text", R"("worker":"",)", ""},
      {"null", R"("worker":null,)", ""},
      {"number", R"("worker":17,)", ""},
      {"negative fraction", R"("worker":-1.5e3,)", ""},
      {"bool", R"("worker":true,)", ""},
      {"object", R"("worker":{"address":"velmora1abc","x":[1,{"y":2}]},)", ""},
      {"list", R"("worker":["velmora1abc"],)", ""},
      {"text after another kind", R"("worker":7,"worker":"velmora1abc",)", "velmora1abc"},
  };
  for (const Case& c : cases) {
    // Both outer forms are tried because parseOrders accepts each of them, and the worker must
    // read the same in either.
    for (const char* form : {"object", "bare list"}) {
      // A worker member brings its own trailing comma, since it is placed between two other
      // members. A skip that ended too early or too late would spoil bounty_denom, which follows
      // it.
      const std::string order =
          R"({"id":"4","status":"PAID",)" + c.worker + R"("bounty_denom":"nulox"})";
      const std::string out =
          std::string(form) == "object"
              ? R"({"orders":[)" + order + R"(],"pagination":{"next_key":"Aw=="}})"
              : "[" + order + "]";
      const ParsedOrders parsed = parseOrders(out);
      ASSERT_FALSE(parsed.error) << c.name << ", " << form << ": " << parsed.error->message;
      ASSERT_EQ(parsed.listing->Orders.size(), 1u) << c.name;
      const jsonOrder& read = parsed.listing->Orders[0];
      EXPECT_EQ(read.Worker, c.read) << c.name << ", " << form;
      EXPECT_EQ(read.Id, "4") << c.name;
      EXPECT_TRUE(isSettled(read)) << c.name;
      EXPECT_EQ(read.BountyDenom, "nulox") << c.name << ", " << form;
      if (std::string(form) == "object") {
        // The pagination comes after the orders, so its key is found only if the reader is still
        // in step once the worker value has been passed.
        EXPECT_EQ(parsed.nextKey, "Aw==") << c.name;
      }
    }
  }
}

// A listing read into the orders of the one before does not keep their workers: an order that
// was given to another address in one pass and lists none in the next has none.
TEST(ParseOrders, AnOrderReadIntoAnEarlierOnesMemoryKeepsNoWorkerOfIt) {
  // This listing exists only to fill spare with an order that has a worker.
  std::vector<jsonOrder> spare =
      parseOrders(R"([{"id":"1","worker":"velmora1other"}])").listing->Orders;
  // Both listings use id 1, so nothing but clearing the reused order can remove the earlier
  // worker.
  const ParsedOrders parsed = parseOrders(R"({"orders":[{"id":"1","status":"PAID"}]})", spare);
  ASSERT_FALSE(parsed.error);
  ASSERT_EQ(parsed.listing->Orders.size(), 1u);
  EXPECT_EQ(parsed.listing->Orders[0].Worker, "");
  EXPECT_TRUE(spare.empty());  // the element was taken
}

TEST(ParseOrders, ReportsTheBareListErrorWhenNeitherFormFits) {
  // The messages follow the wording of Go's encoding/json. An id of the wrong kind is named only
  // in the bare list; inside the object form it is hidden behind the list form's complaint about
  // the object. A listing that is cut off gives a syntax error instead, although it too begins
  // with an object.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // The object form fails on the number id; the list form on the object.
      {R"({"orders":[{"id":17}]})",
       "json: cannot unmarshal object into Go value of type []main.jsonOrder"},
      {R"([{"id":17}])",
       "json: cannot unmarshal number into Go struct field jsonOrder.id of type string"},
      {R"({"orders":{"id":"1"}})",
       "json: cannot unmarshal object into Go value of type []main.jsonOrder"},
      {"", "unexpected end of JSON input"},
      {"Error: post failed: connection refused",
       "invalid character 'E' looking for beginning of value"},
      {R"({"orders":[{"id":"1"})", "unexpected end of JSON input"},
      {"\"orders\"", "json: cannot unmarshal string into Go value of type []main.jsonOrder"},
  };
  for (const auto& [out, message] : cases) {
    const ParsedOrders parsed = parseOrders(out);
    EXPECT_FALSE(parsed.listing) << out;
    ASSERT_TRUE(parsed.error) << out;
    EXPECT_EQ(parsed.error->message, message) << out;
  }
}

TEST(ParseOrders, EveryCutOffListingFails) {
  const std::string full =
      R"({"orders":[{"id":"1","status":"OPEN","job_type":"ZK_PROOF","spec_hash":"a\u0062"},)"
      R"({"id":"2","bounty_amount":"5"}]})";
  // The whole text has to parse, or the failures in the loop would prove nothing about the cuts.
  ASSERT_TRUE(parseOrders(full).listing);
  for (std::size_t length = 0; length < full.size(); ++length) {
    const ParsedOrders parsed = parseOrders(full.substr(0, length));
    EXPECT_FALSE(parsed.listing) << length;
    EXPECT_TRUE(parsed.error) << length;
  }
}

TEST(ParseOrders, SurvivesBinaryJunk) {
  // The start value is fixed, so each run of the test sees the same bytes.
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  for (int round = 0; round < 200; ++round) {
    // The lengths grow from 1 byte in round 0 to 2588 bytes in round 199.
    std::string junk(1 + round * 13, '\0');
    for (char& c : junk) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      // The top byte is taken because the low bits of this kind of generator repeat after short
      // periods; the unsigned multiplication wraps by definition.
      c = static_cast<char>(state >> 56);
    }
    // A leading byte that cannot begin JSON makes the outcome certain.
    junk[0] = '\x01';
    const ParsedOrders parsed = parseOrders(junk);
    EXPECT_FALSE(parsed.listing);
    ASSERT_TRUE(parsed.error);
    EXPECT_EQ(parsed.error->message, "invalid character '\\x01' looking for beginning of value");
  }
}

TEST(ParseOrders, ReadsAFiftyMegabyteListing) {
  std::string out = R"({"orders":[)";
  const std::string hash(64, 'c');
  std::size_t count = 0;
  // The size is checked before each order is added, so the text ends up slightly over 50 MiB and
  // always closes on a whole order.
  while (out.size() < 50u * 1024 * 1024) {
    // This must run before count is raised in the next statement, so that the first order has no
    // comma before it. The ids then run from 1 to count, which is why the last id can be compared
    // with count below.
    if (count > 0) out += ',';
    out += R"({"id":")" + std::to_string(++count) +
           R"(","status":"ORDER_STATUS_PAID","job_type":"JOB_RENDER","spec_hash":")" + hash +
           R"(","bounty_amount":"1000","bounty_denom":"nulox"})";
  }
  out += "]}";
  const ParsedOrders parsed = parseOrders(out);
  ASSERT_FALSE(parsed.error);
  ASSERT_EQ(parsed.listing->Orders.size(), count);
  EXPECT_EQ(parsed.listing->Orders.back().Id, std::to_string(count));
  EXPECT_EQ(parsed.listing->Orders.back().SpecHash, hash);
  EXPECT_TRUE(isSettled(parsed.listing->Orders.front()));
}

TEST(OrderStatus, OnlyExactNamesCount) {
  struct Case {
    const char* status;
    const char* jobType;
    bool openZK;
    bool settled;
  };
  // The long and short names can be mixed, as "OPEN" with "JOB_ZK_PROOF" shows, but another letter
  // case, a trailing space or a suffix makes a name unknown. Settled depends on the status alone:
  // "VERIFIED" counts even with an empty job type. A committed order is neither open nor settled.
  const Case cases[] = {
      {"ORDER_STATUS_OPEN", "JOB_ZK_PROOF", true, false},
      {"OPEN", "ZK_PROOF", true, false},
      {"OPEN", "JOB_ZK_PROOF", true, false},
      {"ORDER_STATUS_OPEN", "JOB_INFERENCE", false, false},
      {"open", "JOB_ZK_PROOF", false, false},
      {"ORDER_STATUS_OPEN ", "JOB_ZK_PROOF", false, false},
      {"OPEN", "zk_proof", false, false},
      {"ORDER_STATUS_OPEN", "JOB_ZK_PROOF_V2", false, false},
      {"ORDER_STATUS_VERIFIED", "JOB_ZK_PROOF", false, true},
      {"VERIFIED", "", false, true},
      {"ORDER_STATUS_PAID", "JOB_RENDER", false, true},
      {"PAID", "ZK_PROOF", false, true},
      {"paid", "ZK_PROOF", false, false},
      {"ORDER_STATUS_COMMITTED", "JOB_ZK_PROOF", false, false},
      {"", "", false, false},
  };
  // Each name as the listing gives it, read from the listing, and read again into the memory of
  // an order of another status.
  std::vector<jsonOrder> spare(1);
  for (const Case& c : cases) {
    const std::string out = std::string(R"([{"id":"1","status":")") + c.status +
                            R"(","job_type":")" + c.jobType + R"("}])";
    // The old status is chosen against the expected answer: open where the row is settled, paid
    // where it is not. If it survived the second parse, isSettled would give the wrong result in
    // every row.
    spare[0].Status = c.settled ? OrderStatus::open : OrderStatus::paid;
    // Both parses are done before the body runs, the first into fresh orders and the second into
    // the element held by spare.
    for (const ParsedOrders& parsed : {parseOrders(out), parseOrders(out, spare)}) {
      ASSERT_FALSE(parsed.error) << parsed.error->message;
      const jsonOrder& order = parsed.listing->Orders.at(0);
      EXPECT_EQ(isOpenZK(order), c.openZK) << c.status << " " << c.jobType;
      EXPECT_EQ(isSettled(order), c.settled) << c.status << " " << c.jobType;
    }
    // The second parse took the element out of spare, so a new one is needed before the next row
    // writes to spare[0].
    spare.resize(1);
  }
}

// A status of another kind than text is an error of the listing's decoding, named as for the
// text the chain prints there; a null leaves the status as it was, or unknown.
TEST(OrderStatus, IsReadFromTextOnly) {
  const ParsedOrders number = parseOrders(R"([{"id":"1","status":4}])");
  ASSERT_TRUE(number.error);
  EXPECT_EQ(number.error->message,
            "json: cannot unmarshal number into Go struct field jsonOrder.status of type string");
  // A repeated status with null keeps the earlier value, unlike a repeated "orders" key, which
  // replaces the whole list before it.
  const ParsedOrders repeated =
      parseOrders(R"([{"id":"1","status":"PAID","status":null},{"id":"2","status":null}])");
  ASSERT_FALSE(repeated.error);
  EXPECT_EQ(repeated.listing->Orders[0].Status, OrderStatus::paid);
  EXPECT_EQ(repeated.listing->Orders[1].Status, OrderStatus::other);
}

}  // namespace
}  // namespace forgeloom
