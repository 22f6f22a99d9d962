// The creative group: parameter order the end-to-end cases cannot see, media files that
// vanish between their check and their upload, and uploads that outlast the request limit.
#include "orvex/commands/creative.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "fake_transport.h"
#include "loopback_server.h"
#include "trellan_business/curl_transport.h"
#include "trellan_business/nodes.h"

namespace {

using orvex::json;
using testing_support::EnvVar;
using testing_support::run_host;
namespace fs = std::filesystem;
namespace tb = trellan_business;

// Makes a fresh directory from the mkdtemp template, whose XXXXXX is replaced with a unique
// suffix, and deletes it with all its contents on destruction, so each test gets its own files.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/orvex-creative-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  // Writes in binary mode so the bytes land exactly as given; the temporary stream closes at the
  // end of the statement, so the file is complete on disk before its path is returned.
  std::string file(const std::string& name, const std::string& content) const {
    const fs::path p = path / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
};

// Collects the keys in the object's own iteration order; the order checks below compare this list
// element by element, so a different key order fails them.
std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// Each test gets an ad account id through the EnvVar member and its own temporary directory for
// media files.
struct CreativeRun : testing_support::HostRunTest {
  EnvVar account{"AD_ACCOUNT_ID", "1"};
  TempDir dir;
};

// The request form carries the keys in the order each mode builds them.
TEST_F(CreativeRun, CreationParametersInTheirModesOrder) {
  // Only the dco row uses this image, as the value of --images.
  const std::string image = dir.file("a.jpg", "x");
  // The shared options are appended after each mode's own arguments; --contextual-multi-ads is a
  // flag and takes no value.
  const std::vector<std::string> common = {
      "--url-tags", "u=1", "--authorization-category", "NONE", "--product-set-id", "5",
      "--degrees-of-freedom-spec", "{}", "--status", "PAUSED", "--applink-treatment", "automatic",
      "--contextual-multi-ads"};
  // The form keys the shared options must produce, in this order, between each mode's before and
  // after keys.
  const std::vector<std::string> common_keys = {
      "url_tags", "authorization_category", "product_set_id", "degrees_of_freedom_spec",
      "status", "applink_treatment", "contextual_multi_ads"};
  struct Row {
    const char* mode;
    std::vector<std::string> args;
    std::vector<std::string> before, after;  // keys around the common ones
  };
  // The existing mode's after keys run object_story_id, quisma_permalink_url, quisma_user_id, the
  // reverse of the order given on the command line, so the order checked is the one the mode
  // builds and not the argument order.
  const Row rows[] = {
      {"standard", {"--page-id", "1", "--body", "b"}, {"name", "object_story_spec"}, {}},
      {"dco", {"--page-id", "1", "--link-url", "u", "--images", image},
       {"name", "object_story_spec", "asset_feed_spec"}, {}},
      {"existing", {"--quisma-user-id", "q", "--quisma-permalink-url", "p", "--object-story-id", "1_2"},
       {"name"}, {"object_story_id", "quisma_permalink_url", "quisma_user_id"}},
      {"raw", {"--asset-feed-spec", "{}", "--page-id", "1"}, {"name"}, {"object_story_spec", "asset_feed_spec"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode);
    // Requests and queued answers are cleared so each row's checks see only its own exchange.
    fake->requests.clear();
    fake->answers.clear();
    // Two answers are queued for every row; only the last request's form is compared, so the row
    // passes however many requests came before it.
    fake->reply(json{{"hash", "h"}});  // the dco upload
    fake->reply(json{{"id", "9"}});
    std::vector<std::string> args = {"ads", "creative", "create", "--name", "N"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    args.insert(args.end(), common.begin(), common.end());
    const auto r = run_host(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> expected = row.before;
    expected.insert(expected.end(), common_keys.begin(), common_keys.end());
    expected.insert(expected.end(), row.after.begin(), row.after.end());
    EXPECT_EQ(keys_of(fake->requests.back().params), expected);
  }
}

// Deletes the files of an upload just before the real transport opens them.
class VanishingFiles : public tb::Transport {
 public:
  // The fourth and fifth numbers are the total and stall limits, as the annotated calls in
  // UploadLimits show.
  tb::CurlTransport real{tb::CurlOptions{"http://127.0.0.1:1", "T", 2, 5, 5}};
  int sent = 0;
  // Every call is counted; each attached file is removed before the real transport reads it, so a
  // request with files fails at the read, while one without files is just passed on.
  tb::Response send(const tb::Request& request) override {
    ++sent;
    for (const auto& file : request.files) fs::remove(file.path);
    return real.send(request);
  }
};

TEST_F(CreativeRun, MediaFileGoneWhenItsUploadStarts) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string report;  // before the path
  };
  const Row rows[] = {
      {"standard image", {"--page-id", "1", "--image"},
       "Uploading image m.jpg...\nError: Image upload failed (0): Cannot read the file to upload: "},
      {"standard video", {"--page-id", "1", "--video"},
       "Uploading video m.mp4...\nError: Video upload failed (0): Cannot read the file to upload: "},
      {"dco image", {"--page-id", "1", "--link-url", "u", "--images"},
       "Uploading image m.jpg...\nError: Image upload failed for m.jpg: Cannot read the file to upload: "},
      {"dco video", {"--page-id", "1", "--link-url", "u", "--videos"},
       "Uploading video m.mp4...\nError: Video upload failed for m.mp4: Cannot read the file to upload: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The row name decides the extension, so video rows use m.mp4 and image rows m.jpg, matching
    // the file names in the expected reports.
    const bool video = std::string(row.name).find("video") != std::string::npos;
    const std::string path = dir.file(video ? "m.mp4" : "m.jpg", "bytes");
    // A new transport for each row, so sent counts only that row's requests.
    auto vanishing = std::make_shared<VanishingFiles>();
    orvex::client::install_transport(vanishing);
    std::vector<std::string> args = {"ads", "creative", "create", "--name", "N"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    args.push_back(path);
    const auto r = run_host(args);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    // The report names the resolved directory, so the expected text is built from the canonical
    // form of the temporary path.
    EXPECT_EQ(r.err, row.report + fs::canonical(dir.path).string() + "/" +
                         fs::path(path).filename().string() + ": No such file or directory\n");
    EXPECT_EQ(vanishing->sent, 1) << "nothing may be created after a failed upload";
  }
}

// A loopback HTTP server for one exchange: reads the request at `bytes_per_tick` every
// `tick` (none: never reads the body), then answers `answer`, after `answer_delay`.
class SlowServer : public testing_support::LoopbackServer {
 public:
  // One connection is accepted on a background thread. With bytes_per_tick 0 the body is never
  // read and no answer is sent until stop_ is set. Otherwise the body is read in chunks with a
  // sleep after each, then answer goes out after answer_delay.
  SlowServer(std::size_t bytes_per_tick, std::chrono::milliseconds tick, std::string answer,
             std::chrono::milliseconds answer_delay = std::chrono::milliseconds(0)) {
    thread_ = std::thread([=, this] {
      const int conn = ::accept(fd_, nullptr, nullptr);
      if (conn < 0) return;
      const std::string head = read_head(conn);
      std::size_t left = 0;
      const auto at = head.find("Content-Length: ");
      // 16 is the length of "Content-Length: "; stoul stops at the \r that ends the header.
      // Without that header, left stays 0 and no body is read.
      if (at != std::string::npos) left = std::stoul(head.substr(at + 16));
      if (bytes_per_tick == 0) {
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      } else {
        std::vector<char> buf(bytes_per_tick);
        // The loop also ends once stop_ is set, so the thread can be ended before the whole body
        // arrives.
        while (left > 0 && !stop_) {
          // The read is capped at what is still announced, so it never consumes bytes past the
          // body; n <= 0 means the client closed or the read failed.
          const ssize_t n = ::read(conn, buf.data(), std::min(left, buf.size()));
          if (n <= 0) break;
          left -= static_cast<std::size_t>(n);
          std::this_thread::sleep_for(tick);
        }
        std::this_thread::sleep_for(answer_delay);
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                  std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer;
        // The client may have given up already: no SIGPIPE for this process.
        (void)!::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      ::close(conn);
    });
  }
};

// 8u << 20 is 8,388,608 bytes of 'v'.
struct UploadLimits : ::testing::Test {
  TempDir dir;
  // 8 MiB: far more than the socket buffers hold, so the transfer follows the server's pace.
  std::string video = dir.file("slow.mp4", std::string(8u << 20, 'v'));
};

// At 256 KiB per 60 ms tick, the 8 MiB body takes 32 reads, about 1.9 s, and never pauses for as
// long as the 5 s stall limit. The upload must still succeed and read id 42 from the reply, past
// the 1 s total limit.
TEST_F(UploadLimits, AnUploadOutlastsTheRequestTimeLimit) {
  // About 2 s of transfer, never stalled, against a 1 s limit for other requests.
  SlowServer server(256u << 10, std::chrono::milliseconds(60), "{\"id\": \"42\"}");
  tb::CurlTransport transport(tb::CurlOptions{server.base(), "T", 2, /*total=*/1, /*stall=*/5});
  // The no-op deleter stops the Api from deleting a transport that lives on the stack; the
  // transport is declared first, so it outlives the Api.
  tb::Api api(std::shared_ptr<tb::Transport>(&transport, [](tb::Transport*) {}));
  auto node = tb::AdVideo::for_parent("act_1", &api);
  node[tb::AdVideo::Field::filepath] = video;
  ASSERT_NO_THROW(node.remote_create());
  EXPECT_EQ(node.get_id(), "42");
}

TEST_F(UploadLimits, OtherRequestsKeepTheTimeLimit) {
  // The request is read at once, but the answer waits 2500 ms, well past the 1 s total limit, so
  // this plain GET must end in a timeout.
  SlowServer server(1024, std::chrono::milliseconds(0), "{}", std::chrono::milliseconds(2500));
  tb::CurlTransport transport(tb::CurlOptions{server.base(), "T", 2, /*total=*/1, /*stall=*/5});
  tb::Api api(std::shared_ptr<tb::Transport>(&transport, [](tb::Transport*) {}));
  try {
    api.call("GET", {"act_1"});
    FAIL() << "the answer came after the limit";
  } catch (const tb::TrellanRequestError& e) {
    EXPECT_NE(e.api_error_message().find("timed out"), std::string::npos) << e.api_error_message();
  }
}

TEST_F(UploadLimits, AStalledUploadEnds) {
  // Nothing is read, so the socket buffers fill and the 8 MiB transfer stops moving; the 1 s stall
  // limit must end it long before the 300 s total limit, and the 20 s bound checks that it does.
  SlowServer server(0, std::chrono::milliseconds(0), "");
  tb::CurlTransport transport(tb::CurlOptions{server.base(), "T", 2, /*total=*/300, /*stall=*/1});
  tb::Api api(std::shared_ptr<tb::Transport>(&transport, [](tb::Transport*) {}));
  auto node = tb::AdVideo::for_parent("act_1", &api);
  node[tb::AdVideo::Field::filepath] = video;
  const auto start = std::chrono::steady_clock::now();
  try {
    node.remote_create();
    FAIL() << "a server that reads nothing cannot take an upload";
  } catch (const tb::TrellanRequestError& e) {
    EXPECT_NE(e.api_error_message().find("timed out"), std::string::npos) << e.api_error_message();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// The file is emptied 200 ms in, while the transfer still needs about 1.9 s, so the body sent
// comes out shorter than the Content-Length announced.
TEST_F(UploadLimits, AFileCutShortWhileSentIsAnError) {
  SlowServer server(256u << 10, std::chrono::milliseconds(60), "{\"id\": \"42\"}");
  tb::CurlTransport transport(tb::CurlOptions{server.base(), "T", 2, /*total=*/300, /*stall=*/5});
  tb::Api api(std::shared_ptr<tb::Transport>(&transport, [](tb::Transport*) {}));
  auto node = tb::AdVideo::for_parent("act_1", &api);
  node[tb::AdVideo::Field::filepath] = video;
  // Well before the ~2 s the transfer takes, the file loses its bytes.
  std::thread cut([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fs::resize_file(video, 0);
  });
  try {
    node.remote_create();
    // The thread is joined on both paths before leaving, because a std::thread still joinable at
    // destruction ends the process.
    cut.join();
    FAIL() << "a body shorter than announced was sent as a whole upload";
  } catch (const tb::TrellanRequestError& e) {
    cut.join();
    EXPECT_EQ(e.api_error_message(),
              "Cannot read the file to upload: " + video + ": the file became shorter while it was sent");
  }
}

// group builds create with its 31 parameters at once and keeps the manifest-built commands behind
// a loader; load runs the loader and clears it, and create stays first in the list.
TEST(CreativeGroup, CreateIsBuiltWithoutTheOtherCommands) {
  auto group = orvex::commands::creative::group();
  cli::Command* create = group->find("create");
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(create->params.size(), 31u);
  EXPECT_TRUE(static_cast<bool>(group->loader)) << "the manifest-built commands wait";
  group->load();
  EXPECT_FALSE(static_cast<bool>(group->loader));
  EXPECT_EQ(group->commands.front()->name, "create");
}

}  // namespace
