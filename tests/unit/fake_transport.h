// An in-memory transport for tests: records every request, answers from a queue.
#pragma once

#include <cstdlib>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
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
