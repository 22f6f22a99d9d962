// Child processes for the end-to-end tests: run to completion with pipes and a time limit.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace e2e {

struct RunResult {
  int exit_status = -1;  // exit code, or 128 + signal
  bool timed_out = false;
  std::string out;
  std::string err;
};

/// Runs `program` with `args` (argv[1..]) and exactly `env` as its environment, feeding `input` on
/// standard input; kills it after `timeout_ms`. No shell is involved. With `stdout_path`, standard
/// output goes to that file (opened for writing) instead of being captured. The standard
/// descriptors in `closed` (0, 1, 2) are closed when the program starts.
RunResult run_process(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, const std::string& input,
                      const std::string& cwd, int timeout_ms, const std::string& stdout_path = "",
                      const std::vector<int>& closed = {});

/// A long-running helper (the fake API): started with its stdout on a pipe, killed when the
/// test process ends or when this object is destroyed.
class Daemon {
 public:
  Daemon() = default;
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  ~Daemon();
  /// Starts `program args...` and returns its first line of standard output ("" on failure).
  std::string start(const std::string& program, const std::vector<std::string>& args, int timeout_ms);
  void stop();

 private:
  int pid_ = -1;
  int out_fd_ = -1;
};

/// A TCP port on 127.0.0.1 that nothing listens on (bound, then released).
int closed_port();

/// One HTTP/1.1 request to 127.0.0.1:`port`; returns the status (0 on a connection failure).
int http_request(int port, const std::string& method, const std::string& path, const std::string& body,
                 std::string* response_body);

}  // namespace e2e
