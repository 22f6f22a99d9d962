// The one JSON reader (answers, options, build tools) on any bytes: it either refuses them
// with JsonReadError or gives a value that can be copied, written in every form, scrubbed
// of a token as an error answer (which must not show it) and destroyed. The scan for "error"
// must agree with it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "orvex/json_reader.h"
#include "orvex/text_forms.h"
#include "trellan_business/api.h"

namespace {

class OneAnswer : public trellan_business::Transport {
 public:
  explicit OneAnswer(std::string body) : body_(std::move(body)) {}
  trellan_business::Response send(const trellan_business::Request&) override {
    trellan_business::Response r;
    r.status = 400;
    r.body = body_;
    return r;
  }
  // Long enough to be searched for, with bytes a URL would percent-encode.
  std::string secret() const override { return SECRET; }
  static constexpr const char* SECRET = "tok|en%1";

 private:
  std::string body_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  orvex::json value;
  try {
    // As answers are read: the widest form, and the one the scan must agree with.
    value = orvex::read_json(text, orvex::InvalidUtf8::Replace);
  } catch (const orvex::JsonReadError&) {
    return 0;
  }
  const bool has_error = !orvex::get_or_null(value, "error").is_null();
  if (has_error && !orvex::may_hold_error_member(text)) __builtin_trap();

  const orvex::json copy = value;
  if (!(copy == value)) __builtin_trap();
  (void)orvex::text_form(copy);
  (void)orvex::json_text(copy);
  (void)orvex::canonical_json_text(copy);
  (void)trellan_business::encode_value("v", copy);

  trellan_business::Api api(std::make_shared<OneAnswer>(text));
  try {
    api.call("GET", {"1"});
  } catch (const trellan_business::TrellanRequestError& e) {
    (void)orvex::text_form(e.body());
    if (e.api_error_message().find(OneAnswer::SECRET) != std::string::npos) __builtin_trap();
  }
  return 0;
}
