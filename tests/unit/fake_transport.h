// An in-memory transport for tests: records every request, answers from a queue.
#pragma once

#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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

}  // namespace testing_support
