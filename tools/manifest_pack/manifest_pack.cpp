// Build step: converts manifest.json into the compact form packaged into orvex (CBOR, as
// json::to_cbor writes it), which decodes at start-up about three times faster than the text
// parses. The text stays the source; this output is rebuilt whenever it changes.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: orvex-manifest-pack MANIFEST.json OUTPUT.cbor\n";
    return 2;
  }
  try {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + argv[1]);
    const auto bytes = nlohmann::ordered_json::to_cbor(nlohmann::ordered_json::parse(in));
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[2]);
  } catch (const std::exception& e) {
    std::cerr << "orvex-manifest-pack: " << e.what() << "\n";
    std::remove(argv[2]);
    return 1;
  }
  return 0;
}
