/*
 * Tests for the quillon operation registry, which reads a manifest through a replaceable source
 * function, checks manifest_schema_version, caches the parsed result and answers lookups by
 * operation id or resource. RegistryTest installs a source that counts its reads and serves text_,
 * or throws when text_ is empty; a null source falls back to the packaged manifest. Installing a
 * source forgets any cached manifest, so each test starts fresh, and the read counts tell cached
 * results from new loads. A failed load is not cached, so the next call reads again.
 */
#include "orvex/quillon.h"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>
#include <optional>

#include "orvex/generated/manifest_embed.h"

using orvex::json;
namespace quillon = orvex::quillon;

namespace {

json operation(const std::string& id, const std::string& resource) {
  return json{{"operation_id", id}, {"resource", resource}, {"command", "x"}};
}

// Passing a discarded value leaves the version key out entirely.
std::string manifest_text(const json& version) {
  json m = json::object();
  m["api_version"] = "v24.0";
  if (!version.is_discarded()) m["manifest_schema_version"] = version;
  m["operations"] = json::array({operation("Ad:GET:#get", "ad"),
                                 operation("AdAccount:GET:ads", "ad"),
                                 operation("AdAccount:GET:campaigns", "campaign")});
  return m.dump();
}

// Serves `text` (or fails to, when empty) and counts the reads.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quillon::set_manifest_source([this]() -> std::string {
      ++reads_;
      if (!text_) throw std::runtime_error("manifest.json: No such file or directory");
      return *text_;
    });
  }
  void TearDown() override { quillon::set_manifest_source(nullptr); }

  std::string failure(const std::function<void()>& call) {
    try {
      call();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  // By default each test serves a valid version-8 manifest.
  std::optional<std::string> text_ = manifest_text(8);
  int reads_ = 0;
};

TEST_F(RegistryTest, LoadsOnceAndHandsOutTheSameRecords) {
  // Lookups return references into the cached manifest, so the same id gives the same address and
  // only one read happens.
  const json& first = quillon::get_operation("Ad:GET:#get");
  const json& other = quillon::get_operation("AdAccount:GET:campaigns");
  const json& again = quillon::get_operation("Ad:GET:#get");
  EXPECT_EQ(reads_, 1);
  EXPECT_EQ(&first, &again);
  EXPECT_EQ(other["resource"], "campaign");
  EXPECT_EQ(&quillon::load_manifest()["operations"][0], &first);
  EXPECT_EQ(reads_, 1);
}

TEST_F(RegistryTest, LookupIsExactAndCaseSensitive) {
  // Ids are matched exactly; a different case or a truncated id throws LookupError.
  EXPECT_EQ(failure([] { quillon::get_operation("ad:get:#get"); }),
            "Generated operation not found: ad:get:#get");
  EXPECT_THROW(quillon::get_operation("Ad:GET:"), quillon::LookupError);
}

TEST_F(RegistryTest, ResourceOperationsInManifestOrder) {
  // Results keep manifest order, and an unknown resource gives an empty array rather than an
  // error.
  const json ads = quillon::get_resource_operations("ad");
  ASSERT_EQ(ads.size(), 2u);
  EXPECT_EQ(ads[0]["operation_id"], "Ad:GET:#get");
  EXPECT_EQ(ads[1]["operation_id"], "AdAccount:GET:ads");
  EXPECT_EQ(quillon::get_resource_operations("nothing"), json::array());
}

TEST_F(RegistryTest, VersionEightAsFloatIsAccepted) {
  // 8.0 compares equal to 8 and is accepted.
  text_ = manifest_text(8.0);
  EXPECT_NO_THROW(quillon::load_manifest());
}

TEST_F(RegistryTest, OtherVersionsFailEveryTimeAndAreNotCached) {
  // The string "8", null, 8.5 and a missing key are all refused. Nothing is cached, so the two
  // calls read twice.
  const json versions[] = {7, "8", nullptr, 8.5, json(json::value_t::discarded)};
  for (const auto& version : versions) {
    reads_ = 0;
    text_ = manifest_text(version);
    SCOPED_TRACE(version.is_discarded() ? "missing" : version.dump());
    EXPECT_EQ(failure([] { quillon::load_manifest(); }),
              "Unsupported generated Tandro CLI manifest version");
    EXPECT_EQ(failure([] { quillon::get_operation("Ad:GET:#get"); }),
              "Unsupported generated Tandro CLI manifest version");
    EXPECT_EQ(reads_, 2);
  }
}

TEST_F(RegistryTest, FailedReadIsRetriedLater) {
  // Four reads in turn: the source throws, the text is not JSON (json::exception propagates), the
  // text is not an object, and finally a valid manifest loads.
  text_.reset();
  EXPECT_NE(failure([] { quillon::get_operation("Ad:GET:#get"); }), "");
  text_ = "{not json";
  EXPECT_THROW(quillon::load_manifest(), json::exception);
  text_ = "[]";
  EXPECT_NE(failure([] { quillon::load_manifest(); }), "");
  text_ = manifest_text(8);
  EXPECT_EQ(quillon::get_operation("Ad:GET:#get")["resource"], "ad");
  EXPECT_EQ(reads_, 4);
}

TEST_F(RegistryTest, MissingKeysFailWithKeyErrors) {
  // The message names the key that is missing.
  auto expect_key_error = [](const std::function<void()>& call, const std::string& key) {
    try {
      call();
      ADD_FAILURE() << "no error for the missing '" << key << "'";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("'" + key + "'"), std::string::npos) << e.what();
    }
  };
  text_ = R"({"manifest_schema_version": 8})";
  expect_key_error([] { quillon::get_operation("Ad:GET:#get"); }, "operations");
  text_ = R"({"manifest_schema_version": 8, "operations": [{"resource": "ad"}]})";
  SetUp();  // forget the manifest cached above
  expect_key_error([] { quillon::get_operation("Ad:GET:#get"); }, "operation_id");
  // Listing by resource does not need operation_id, so it still finds the one record.
  EXPECT_EQ(quillon::get_resource_operations("ad").size(), 1u);
}

TEST(PackagedManifest, LoadsWithTheSupportedVersion) {
  // A null source falls back to the packaged manifest, which must carry the supported version and
  // match packaged_manifest.
  quillon::set_manifest_source(nullptr);
  const json& manifest = quillon::load_manifest();
  EXPECT_EQ(manifest["manifest_schema_version"], quillon::MANIFEST_SCHEMA_VERSION);
  EXPECT_TRUE(manifest["operations"].is_array());
  EXPECT_EQ(json::parse(orvex::generated::packaged_manifest()), manifest);
}

}  // namespace
