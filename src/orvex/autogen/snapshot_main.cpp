// orvex-snapshot: cuts a full schema export down to what cli_policy.json needs.
#include <iostream>
#include <string>
#include <vector>

#include "orvex/autogen/snapshot.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return orvex::autogen::snapshot_main(args, std::cout, std::cerr);
}
