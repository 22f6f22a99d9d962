// An API answer, read as the SDK reads one, rendered in each output format (table, JSON,
// plain) with the answer's own columns and with chosen ones.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "orvex/output.h"
#include "trellan_business/api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  trellan_business::Response response;
  response.status = 200;
  response.body.assign(reinterpret_cast<const char*>(data), size);
  orvex::json answer;
  try {
    answer = response.json_body();
  } catch (const trellan_business::TrellanRequestError&) {
    return 0;  // not an answer: reported to the user as a request error
  }
  // A collection's records, or the one record of a node read.
  orvex::json records;
  if (answer.is_object() && answer.contains("data") && answer["data"].is_array()) {
    records = answer["data"];
  } else {
    records = orvex::json::array({answer});
  }
  const std::optional<std::vector<std::string>> column_sets[] = {
      std::nullopt, std::vector<std::string>{"id", "name", ""}, std::vector<std::string>{}};
  for (const char* format : {"table", "json", "plain"}) {
    for (const auto& columns : column_sets) {
      std::ostringstream out;
      std::ostringstream err;
      cli::Context ctx;
      ctx.out = &out;
      ctx.err = &err;
      try {
        orvex::output::render(ctx, records, format, columns);
      } catch (const std::invalid_argument&) {
        // A record that is not a map: refused by name, never half-printed.
        if (!out.str().empty() && std::string(format) != "plain") __builtin_trap();
      }
      if (records.empty() != (err.str() == "No results.\n")) __builtin_trap();
    }
  }
  return 0;
}
