#include <fcntl.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "orvex/host.h"

namespace {

// A standard stream closed at start would go to the first file or socket opened later
// (libcurl's, say), and output would land there. Each closed one is held by /dev/null, opened
// so that using the stream fails as a closed one does (EBADF): reading standard input, writing
// standard output or error.
void hold_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free descriptor, which is this one.
    (void)::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
  }
}

}  // namespace

int main(int argc, char** argv) {
  hold_closed_standard_streams();
  std::vector<std::string> args(argv + 1, argv + argc);
  cli::Context ctx = cli::Context::for_process();
  return orvex::host::main_entry(args, ctx);
}
