// libcurl is opened on the first request; a library that cannot serve must fail as a request error.
#include <gtest/gtest.h>

#include <string>

#include "trellan_business/curl_transport.h"

namespace tb = trellan_business;

TEST(CurlLoader, OpensTheInstalledLibcurl) { EXPECT_NO_THROW(tb::check_curl_library("libcurl.so.4")); }

TEST(CurlLoader, UnusableLibraryIsARequestError) {
  struct Case {
    const char* soname;
    const char* named;  // what the message must name
  };
  const Case cases[] = {
      {"liborvex-no-such-library.so.4", "liborvex-no-such-library.so.4"},  // missing
      {"libc.so.6", "curl_global_init"},  // present, but not libcurl
  };
  for (const auto& c : cases) {
    try {
      tb::check_curl_library(c.soname);
      ADD_FAILURE() << c.soname << " was accepted";
    } catch (const tb::TrellanRequestError& e) {
      const std::string message = e.api_error_message();
      EXPECT_EQ(message.rfind("cannot load libcurl: ", 0), 0u) << message;
      EXPECT_NE(message.find(c.named), std::string::npos) << message;
      EXPECT_TRUE(e.body().is_null());
    }
  }
}
