// Build step: converts manifest.json into the compact form packaged into orvex (CBOR, as
// json::to_cbor writes it), which decodes at start-up about three times faster than the text
// parses. The text stays the source; this output is rebuilt whenever it changes.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "orvex/json_reader.h"

namespace {

// The packaged form has no kind for an integer beyond 64 bits; none belongs in a manifest.
void refuse_big_integers(const orvex::json& value) {
  if (orvex::is_big_integer(value))
    throw std::runtime_error("the manifest holds an integer beyond 64 bits: " + orvex::big_integer_digits(value));
  if (value.is_structured())
    for (const auto& item : value) refuse_big_integers(item);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: orvex-manifest-pack MANIFEST.json OUTPUT.cbor\n";
    return 2;
  }
  try {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + argv[1]);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const orvex::json manifest = orvex::read_json(text);
    refuse_big_integers(manifest);
    const auto bytes = orvex::json::to_cbor(manifest);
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
