// An in-memory transport for tests: records every request, answers from a queue; the
// fixtures and runners the command tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "orvex/api/client.h"
#include "orvex/exit.h"
#include "orvex/host.h"
#include "trellan_business/api.h"

namespace testing_support {

class FakeTransport : public trellan_business::Transport {
 public:
  struct Answer {
    long status = 200;
    std::string body = "{}";
    bool network_failure = false;
  };

  std::vector<trellan_business::Request> requests;
  std::deque<Answer> answers;
  std::string secret_value;

  /// Queues an answer with a JSON body.
  FakeTransport& reply(const orvex::json& body, long status = 200) {
    answers.push_back(Answer{status, body.dump(), false});
    return *this;
  }
  FakeTransport& reply_text(const std::string& body, long status = 200) {
    answers.push_back(Answer{status, body, false});
    return *this;
  }
  FakeTransport& fail_network() {
    answers.push_back(Answer{0, "", true});
    return *this;
  }

  trellan_business::Response send(const trellan_business::Request& request) override {
    requests.push_back(request);
    Answer a;
    if (!answers.empty()) {
      a = answers.front();
      answers.pop_front();
    }
    if (a.network_failure)
      throw trellan_business::TrellanRequestError(0, "Request to fake.test failed: refused");
    trellan_business::Response r;
    r.status = a.status;
    r.body = a.body;
    r.host = "fake.test";
    return r;
  }
  std::string secret() const override { return secret_value; }
};

/// Sets an environment variable (null: unsets it) and restores it afterwards.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvVar() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

/// Runs `body` with a context whose streams are strings and whose settings are `settings`;
/// the status is that of the exit request `body` raised, 0 when it returned.
inline RunResult run_in_context(const std::function<void(cli::Context&)>& body,
                                orvex::json settings = nullptr) {
  std::ostringstream out, err;
  cli::Context ctx;
  ctx.out = &out;
  ctx.err = &err;
  if (!settings.is_null()) ctx.settings = std::move(settings);
  RunResult r;
  r.status = 0;
  try {
    body(ctx);
  } catch (const orvex::ExitRequest& e) {
    r.status = e.status;
  }
  r.out = out.str();
  r.err = err.str();
  return r;
}

/// A parameter resolver of a write command.
using Resolver = void (*)(cli::Context&, orvex::json&, const orvex::json&);

/// Runs `resolver` on `params` and `extras`. With an empty `refusal` it must pass silently
/// and leave `expected` (member order included); else print "Error: <refusal>" and exit 2.
inline void check_resolver(Resolver resolver, const char* name, orvex::json params,
                           const orvex::json& extras, const orvex::json& expected,
                           const std::string& refusal) {
  SCOPED_TRACE(name);
  RunResult r = run_in_context([&](cli::Context& ctx) { resolver(ctx, params, extras); });
  EXPECT_EQ(r.out, "");
  if (refusal.empty()) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(params.dump(), expected.dump());
  } else {
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Error: " + refusal + "\n");
  }
}

/// A fixture whose fake transport serves the client's connection during each test.
struct FakeApiTest : ::testing::Test {
  std::shared_ptr<FakeTransport> fake = std::make_shared<FakeTransport>();
  void SetUp() override { orvex::client::install_transport(fake); }
  void TearDown() override { orvex::client::install_transport(nullptr); }
};

/// For runs through the host: no configured account or business, no colour.
struct HostRunTest : FakeApiTest {
  EnvVar no_account{"AD_ACCOUNT_ID", nullptr};
  EnvVar no_business{"BUSINESS_ID", nullptr};
  EnvVar no_color{"NO_COLOR", "1"};
};

/// Runs `args` against the command tree `root` with `input` on standard input and, unless
/// null, `settings` as the shared settings.
inline RunResult run_tree(cli::Command& root, const std::vector<std::string>& args,
                          const std::string& input = "", orvex::json settings = nullptr) {
  std::ostringstream out, err;
  std::istringstream in(input);
  cli::Context ctx;
  ctx.out = &out;
  ctx.err = &err;
  ctx.in = &in;
  if (!settings.is_null()) ctx.settings = std::move(settings);
  RunResult r;
  r.status = cli::run(root, args, ctx);
  r.out = out.str();
  r.err = err.str();
  return r;
}

/// Runs one orvex command line in-process through the host.
inline RunResult run_host(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  cli::Context ctx;
  ctx.out = &out;
  ctx.err = &err;
  RunResult r;
  r.status = orvex::host::main_entry(args, ctx);
  r.out = out.str();
  r.err = err.str();
  return r;
}

}  // namespace testing_support
