// Creative maintenance: the wiring of update, list, get and delete, and an update whose
// media file is gone by the time its upload reads it.
#include "orvex/commands/creative_maintenance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "fake_transport.h"
#include "loopback_server.h"
#include "orvex/quillon.h"
#include "trellan_business/curl_transport.h"

namespace {

namespace fs = std::filesystem;
namespace tb = trellan_business;
using orvex::json;

using testing_support::closed_port;

// Answers reads and updates from the fake; an upload removes its file first and then goes
// to the real transport, as if the file vanished between the check and the upload.
class VanishingUpload : public tb::Transport {
 public:
  explicit VanishingUpload(std::shared_ptr<testing_support::FakeTransport> fake)
      : fake_(std::move(fake)),
        real_(tb::CurlOptions{"http://127.0.0.1:" + std::to_string(closed_port()), "tok-123456"}) {}

  tb::Response send(const tb::Request& request) override {
    if (request.files.empty()) return fake_->send(request);
    fake_->requests.push_back(request);
    for (const auto& file : request.files) fs::remove(file.path);
    return real_.send(request);
  }

 private:
  std::shared_ptr<testing_support::FakeTransport> fake_;
  tb::CurlTransport real_;
};

struct CreativeUpdateTest : testing_support::HostRunTest {
  testing_support::EnvVar account{"AD_ACCOUNT_ID", "act_1"};
  fs::path dir = fs::temp_directory_path() / ("orvex-creative-" + std::to_string(::getpid()));

  void SetUp() override {
    HostRunTest::SetUp();
    fs::create_directories(dir);
    dir = fs::canonical(dir);  // the option hands on the resolved path
    orvex::client::install_transport(std::make_shared<VanishingUpload>(fake));
  }
  void TearDown() override {
    fs::remove_all(dir);
    HostRunTest::TearDown();
  }
};

TEST_F(CreativeUpdateTest, MediaGoneAtUploadIsAnUploadFailure) {
  struct Case {
    const char* option;
    const char* file;
    const char* report;
  };
  const Case cases[] = {
      {"--image", "banner.jpg", "Uploading image banner.jpg...\nError: Image upload failed: "},
      {"--video", "clip.mp4", "Uploading video clip.mp4...\nError: Video upload failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    fake->requests.clear();
    const fs::path media = dir / c.file;
    std::ofstream(media) << "bytes";
    fake->reply({{"id", "701"}, {"name", "Link"}});

    auto r = testing_support::run_host(
        {"ads", "creative", "update", "701", c.option, media.string(), "--name", "N"});

    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.report, 0), 0u) << r.err;
    // The cause names the file that could not be read.
    EXPECT_NE(r.err.find(media.string()), std::string::npos) << r.err;
    ASSERT_EQ(fake->requests.size(), 2u);  // the read and the upload: no update
    EXPECT_EQ(fake->requests[0].method, "GET");
    EXPECT_FALSE(fake->requests[1].files.empty());
  }
}

// The packaged manifest without one operation.
class CreativeWiring : public ::testing::Test {
 protected:
  void TearDown() override { orvex::quillon::set_manifest_source({}); }
  static std::vector<std::string> names(const cli::Command& g) {
    std::vector<std::string> out;
    for (const auto& c : g.commands) out.push_back(c->name);
    return out;
  }
};

TEST_F(CreativeWiring, PackagedManifestGivesTheCommandsInOrder) {
  auto g = cli::make_group("creative", "");
  orvex::commands::creative::add_maintenance_commands(*g);
  EXPECT_EQ(names(*g), (std::vector<std::string>{"update", "list", "get", "delete"}));
}

TEST_F(CreativeWiring, MissingOperationStopsTheLoadWhereItIsFetched) {
  struct Case {
    const char* missing;
    std::vector<std::string> attached;
  };
  const Case cases[] = {
      {"AdAccount:GET:adcreatives", {"update"}},
      {"AdCreative:GET:#get", {"update", "list"}},
      {"AdCreative:DELETE:#delete", {"update", "list", "get"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missing);
    json manifest = orvex::quillon::load_manifest();
    json ops = json::array();
    for (const auto& op : manifest["operations"])
      if (op["operation_id"] != c.missing) ops.push_back(op);
    manifest["operations"] = ops;
    const std::string text = manifest.dump();
    orvex::quillon::set_manifest_source([text] { return text; });

    auto g = cli::make_group("creative", "");
    try {
      orvex::commands::creative::add_maintenance_commands(*g);
      ADD_FAILURE() << "the load should fail";
    } catch (const orvex::quillon::LookupError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Generated operation not found: ") + c.missing);
    }
    EXPECT_EQ(names(*g), c.attached);
    orvex::quillon::set_manifest_source({});
  }
}

}  // namespace
