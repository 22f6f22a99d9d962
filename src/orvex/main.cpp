#include <string>
#include <vector>

#include "cli/cli.h"
#include "orvex/host.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  cli::Context ctx = cli::Context::for_process();
  return orvex::host::main_entry(args, ctx);
}
