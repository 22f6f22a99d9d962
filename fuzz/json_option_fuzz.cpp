// A JSON option value as a command line gives it: inline text, or (input starting with "@")
// the rest of the input as the content of the file that "@<path>" names. It is either a
// usage error or a value that is copied, sent as a request parameter and printed.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/cli.h"
#include "orvex/marrick.h"
#include "orvex/text_forms.h"
#include "trellan_business/api.h"

namespace {

std::string file_with(const uint8_t* data, size_t size) {
  static std::string path;
  if (path.empty()) {
    char name[] = "/tmp/json_option_fuzz_XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) std::abort();
    ::close(fd);
    path = name;
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string given;
  if (size != 0 && data[0] == '@')
    given = "@" + file_with(data + 1, size - 1);
  else
    given.assign(reinterpret_cast<const char*>(data), size);

  orvex::json value;
  try {
    value = orvex::marrick::JSON_VALUE->convert(orvex::json(given), nullptr);
  } catch (const cli::UsageError&) {
    return 0;
  } catch (const cli::BadParameter&) {
    return 0;
  }
  orvex::json params = orvex::json::object();
  params["spec"] = value;
  (void)trellan_business::encode_params(params);
  (void)orvex::text_form(params);
  (void)orvex::json_text(params);
  return 0;
}
