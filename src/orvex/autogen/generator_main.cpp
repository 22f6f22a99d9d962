/*
 * Entry point: passes the arguments after the program name, with the standard streams, to
 * generator_main.
 */
#include <iostream>
#include <string>
#include <vector>

#include "orvex/autogen/generator.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return orvex::autogen::generator_main(args, std::cout, std::cerr);
}
