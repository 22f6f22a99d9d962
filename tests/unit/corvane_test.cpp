// The product-feed group: the order of the feed parameters, which the fake API's log
// does not keep apart from their values.
#include "orvex/commands/corvane.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_transport.h"

namespace {

using orvex::json;

// run_host runs the given command line against the fake API from this fixture.
struct ProductFeedTest : testing_support::HostRunTest {};

TEST_F(ProductFeedTest, WritesSendTheFeedParametersInTheirOrder) {
  // Params are compared through dump(), so both key order and values must match.
  const struct {
    std::vector<std::string> args;
    json params;  // as sent, in order
  } cases[] = {
      {{"ads", "product-feed", "create", "--catalog-id", "123456", "--name", "Daily Feed"},
       {{"name", "Daily Feed"}, {"feed_type", "PRODUCTS"}}},
      {{"ads", "product-feed", "create", "--file-name", "f.csv", "--encoding", "LATIN1",
        "--country", "US", "--default-currency", "", "--feed-type", "HOTEL", "--name", "H",
        "--catalog-id", "1"},
       {{"name", "H"},
        {"feed_type", "HOTEL"},
        {"default_currency", ""},
        {"country", "US"},
        {"encoding", "LATIN1"},
        {"file_name", "f.csv"}}},
      {{"ads", "product-feed", "update", "789", "--file-name", "g.csv", "--encoding", "UTF16LE",
        "--country", "DE", "--default-currency", "EUR", "--name", ""},
       {{"name", ""},
        {"default_currency", "EUR"},
        {"country", "DE"},
        {"encoding", "UTF16LE"},
        {"file_name", "g.csv"}}},
  };
  for (const auto& c : cases) {
    // Each case clears the log and queues two replies, and only the first request, a POST, is
    // checked.
    fake->requests.clear();
    fake->reply({{"id", "900001"}});
    fake->reply({{"id", "789"}});
    auto r = testing_support::run_host(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(fake->requests.empty());
    EXPECT_EQ(fake->requests[0].method, "POST");
    EXPECT_EQ(fake->requests[0].params.dump(), c.params.dump());
  }
}

}  // namespace
