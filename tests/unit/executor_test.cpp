/*
 * Checks execute_operation, which takes a manifest operation record, a node id, a field list and
 * optional parameters, sends one request through the installed transport, and returns the answer
 * as a JSON array of records. A local FakeTransport records each request and hands out queued
 * responses, 200 with "{}" when none is queued. The fixture installs it before each test and
 * clears it after. op builds an operation record, and kAbsent lets a case leave out the endpoint
 * key. Cases cover request paths and parameters, answer shapes by method and cardinality, error
 * passthrough, and which record keys are needed, and when.
 */
#include "orvex/executor.h"

#include <gtest/gtest.h>

#include <deque>
#include <nlohmann/json.hpp>

#include "orvex/api/client.h"
#include "trellan_business/api.h"

using orvex::json;
namespace tb = trellan_business;
using orvex::executor::execute_operation;
using orvex::executor::ExecutorError;

namespace {

// Records every request and answers with the queued responses ({} when none is queued).
class FakeTransport : public tb::Transport {
 public:
  // Answers are handed out first in, first out.
  tb::Response send(const tb::Request& request) override {
    requests.push_back(request);
    if (answers.empty()) return tb::Response{200, "{}"};
    tb::Response r = answers.front();
    answers.pop_front();
    return r;
  }
  std::vector<tb::Request> requests;
  std::deque<tb::Response> answers;
};

// A null endpoint is stored as null and marks a node operation, just as an absent one does;
// kAbsent leaves the key out altogether.
json op(const std::string& owner, const std::string& method, const json& endpoint,
        const std::string& cardinality = "one") {
  json o = json::object();
  o["operation_id"] = owner + ":" + method;
  o["owner"] = owner;
  o["method"] = method;
  if (!endpoint.is_discarded()) o["endpoint"] = endpoint;
  o["api_version"] = "v23.0";
  o["return_cardinality"] = cardinality;
  return o;
}

// A discarded value, used only as a marker that op must leave out the endpoint key.
const json kAbsent = json(json::value_t::discarded);

class ExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = std::make_shared<FakeTransport>();
    orvex::client::install_transport(fake_);
  }
  // Installing nullptr after each test keeps this fake from reaching later tests.
  void TearDown() override { orvex::client::install_transport(nullptr); }
  void answer(const std::string& body, long status = 200) {
    fake_->answers.push_back(tb::Response{status, body});
  }
  std::shared_ptr<FakeTransport> fake_;
};

// Parameter maps compared without regard to key order.
nlohmann::json unordered(const json& v) { return nlohmann::json::parse(v.dump()); }

// An AdAccount node id gets "act_" unless it already has it; other owners use the id as given. A
// null or absent endpoint gives a single segment. A non-empty field list becomes a comma-joined
// fields entry that replaces any given one and keeps repeats; an empty list leaves a given fields
// entry alone.
TEST_F(ExecutorTest, RequestShapes) {
  struct Case {
    const char* label;
    json operation;
    std::string node_id;
    std::vector<std::string> fields;
    json params;
    std::vector<std::string> segments;
    json sent_params;
  };
  const Case cases[] = {
      {"ad account prefix added", op("AdAccount", "GET", "campaigns", "many"), "123", {},
       nullptr, {"act_123", "campaigns"}, json::object()},
      {"ad account prefix kept", op("AdAccount", "GET", "campaigns", "many"), "act_123", {},
       nullptr, {"act_123", "campaigns"}, json::object()},
      {"other owners unchanged", op("Campaign", "GET", nullptr), "act_5", {}, nullptr,
       {"act_5"}, json::object()},
      {"absent endpoint is a node operation", op("Campaign", "GET", kAbsent), "9", {},
       nullptr, {"9"}, json::object()},
      {"fields replace a given fields entry", op("Campaign", "GET", nullptr), "9",
       {"name", "id"}, json{{"fields", "x"}, {"limit", 5}}, {"9"},
       json{{"fields", "name,id"}, {"limit", 5}}},
      {"repeats kept in fields", op("Campaign", "GET", nullptr), "9", {"id", "id"},
       nullptr, {"9"}, json{{"fields", "id,id"}}},
      {"empty field list keeps a given fields entry", op("Campaign", "GET", nullptr), "9", {},
       json{{"fields", "a,b"}}, {"9"}, json{{"fields", "a,b"}}},
      {"empty params", op("Campaign", "GET", nullptr), "9", {}, json::object(), {"9"},
       json::object()},
      {"write sends its parameters", op("AdAccount", "POST", "campaigns"), "1", {},
       json{{"name", "N"}, {"status", "PAUSED"}}, {"act_1", "campaigns"},
       json{{"name", "N"}, {"status", "PAUSED"}}},
      {"delete sends nothing", op("Campaign", "DELETE", nullptr), "7", {}, nullptr, {"7"},
       json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fake_->requests.clear();
    // One answer is queued per case, since each call consumes exactly one.
    answer(R"({"data": []})");
    execute_operation(c.operation, c.node_id, c.fields, c.params);
    ASSERT_EQ(fake_->requests.size(), 1u);
    const tb::Request& r = fake_->requests[0];
    EXPECT_EQ(r.method, c.operation["method"]);
    EXPECT_EQ(r.segments, c.segments);
    EXPECT_EQ(r.api_version, "v23.0");
    // Parameters are compared without regard to key order, since only their content is checked
    // here.
    EXPECT_EQ(unordered(r.params), unordered(c.sent_params));
  }
}

// A fields list replaces the fields entry in what is sent, but the caller's parameters must come
// back unchanged.
TEST_F(ExecutorTest, CallersParamsAreNotChanged) {
  const json params = json{{"fields", "x"}, {"limit", 5}};
  const json before = params;
  answer(R"({"id": "1"})");
  execute_operation(op("Campaign", "GET", nullptr), "1", {"name"}, params);
  EXPECT_EQ(params, before);
}

// An empty endpoint string or an empty node id throws before anything is sent.
TEST_F(ExecutorTest, EmptyEdgeIsNeverSent) {
  EXPECT_THROW(execute_operation(op("Campaign", "GET", ""), "1", {}), tb::TrellanRequestError);
  EXPECT_THROW(execute_operation(op("Campaign", "GET", nullptr), "", {}), tb::TrellanRequestError);
  EXPECT_TRUE(fake_->requests.empty());
}

// For GET, "many" needs an object whose data is an array of objects and returns that array; "one"
// needs an object and wraps it. Any other cardinality reads as one. Any method other than exactly
// "GET", even "get", is a write: the answer must be an object and comes back wrapped.
TEST_F(ExecutorTest, AnswerShapes) {
  struct Case {
    const char* label;
    std::string method;
    std::string cardinality;
    std::string body;
    json records;       // expected on success
    std::string error;  // expected ExecutorError message
  };
  const Case cases[] = {
      {"many", "GET", "many", R"({"data": [{"id": "1"}, {"id": "2"}], "paging": {"x": 1}})",
       json::array({{{"id", "1"}}, {{"id", "2"}}}), ""},
      {"many empty", "GET", "many", R"({"data": []})", json::array(), ""},
      {"many without data", "GET", "many", R"({"id": "1"})", nullptr,
       "Lattis API collection response is missing a data array"},
      {"many with text data", "GET", "many", R"({"data": "x"})", nullptr,
       "Lattis API collection response is missing a data array"},
      {"many with map data", "GET", "many", R"({"data": {}})", nullptr,
       "Lattis API collection response is missing a data array"},
      {"many as a list", "GET", "many", R"([{"id": "1"}])", nullptr,
       "Lattis API collection response is missing a data array"},
      {"many with a non-record", "GET", "many", R"({"data": [1]})", nullptr,
       "Lattis API collection response holds a record that is not an object"},
      {"one", "GET", "one", R"({"id": "1", "name": "N"})",
       json::array({{{"id", "1"}, {"name", "N"}}}), ""},
      {"one as a list", "GET", "one", R"([{"id": "1"}])", nullptr,
       "Lattis API node response is not an object"},
      {"unknown cardinality reads one", "GET", "several", R"({"data": []})",
       json::array({{{"data", json::array()}}}), ""},
      {"write", "POST", "one", R"({"id": "5"})", json::array({{{"id", "5"}}}), ""},
      {"delete", "DELETE", "one", R"({"success": true})", json::array({{{"success", true}}}),
       ""},
      {"write as a list", "POST", "one", "[1]", nullptr,
       "Lattis API write response is not an object"},
      {"write as text", "POST", "one", R"("done")", nullptr,
       "Lattis API write response is not an object"},
      {"lower-case get is a write", "get", "many", R"({"data": []})",
       json::array({{{"data", json::array()}}}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    answer(c.body);
    const json operation = op("Campaign", c.method, nullptr, c.cardinality);
    if (c.error.empty()) {
      EXPECT_EQ(execute_operation(operation, "1", {}), c.records);
    } else {
      try {
        execute_operation(operation, "1", {});
        ADD_FAILURE() << "no error";
      } catch (const ExecutorError& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
    }
  }
}

// Records keep the key order of the answer text, as the dump shows.
TEST_F(ExecutorTest, RecordsKeepTheAnswersKeyOrder) {
  answer(R"({"data": [{"z": 1, "a": 2}]})");
  const json records = execute_operation(op("Campaign", "GET", "ads", "many"), "1", {});
  EXPECT_EQ(records.dump(), R"([{"z":1,"a":2}])");
}

// An error body with status 400 surfaces as TrellanRequestError carrying the API code and message;
// a body that is not JSON also throws that error.
TEST_F(ExecutorTest, ApiErrorsPassThrough) {
  answer(R"({"error": {"code": 100, "message": "Invalid parameter"}})", 400);
  try {
    execute_operation(op("Campaign", "GET", nullptr), "1", {"id"});
    ADD_FAILURE() << "no error";
  } catch (const tb::TrellanRequestError& e) {
    EXPECT_EQ(e.api_error_code(), 100);
    EXPECT_EQ(e.api_error_message(), "Invalid parameter");
  }
  answer("not json");
  EXPECT_THROW(execute_operation(op("Campaign", "GET", nullptr), "1", {}),
               tb::TrellanRequestError);
}

TEST_F(ExecutorTest, MissingRecordKeys) {
  // owner, method and api_version are needed before anything is sent.
  // Each failure names the key that is missing.
  auto expect_key_error = [](const json& operation, const std::string& key) {
    try {
      execute_operation(operation, "1", {});
      ADD_FAILURE() << "no error for the missing '" << key << "'";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("'" + key + "'"), std::string::npos) << e.what();
    }
  };
  for (const char* key : {"owner", "method", "api_version"}) {
    json operation = op("Campaign", "GET", nullptr);
    operation.erase(key);
    expect_key_error(operation, key);
  }
  // owner, method and api_version are checked before sending, so no request went out.
  EXPECT_TRUE(fake_->requests.empty());
  // return_cardinality only once a read has its answer.
  json read = op("Campaign", "GET", nullptr);
  read.erase("return_cardinality");
  expect_key_error(read, "return_cardinality");
  // For a read, return_cardinality is needed only to shape the answer, so the request goes out
  // first and then fails.
  EXPECT_EQ(fake_->requests.size(), 1u);
  json write = op("Campaign", "POST", nullptr);
  write.erase("return_cardinality");
  // A write needs no return_cardinality; with nothing queued, the default "{}" comes back as [{}].
  EXPECT_EQ(execute_operation(write, "1", {}), json::array({json::object()}));
}

}  // namespace
