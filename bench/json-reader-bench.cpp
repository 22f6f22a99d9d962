// Measures the choices for the JSON reader and its object type (bench/results.md): the
// library's own ordered parser, ours, the library's unordered one, simdjson's DOM (lexing
// only, no tree of ours) and tsl::ordered_map as the bare container. Not part of the build:
//   apt-get install libsimdjson-dev libtsl-ordered-map-dev
//   g++ -std=c++20 -O2 -DNDEBUG -Isrc bench/json-reader-bench.cpp src/orvex/json_reader.cpp \
//       src/orvex/value.cpp -lsimdjson -o /tmp/json-reader-bench && /tmp/json-reader-bench
#include <chrono>
#include <cstdio>
#include <string>
#include <nlohmann/json.hpp>
#include <simdjson.h>
#include <tsl/ordered_map.h>
#include "orvex/json_reader.h"

using clk = std::chrono::steady_clock;
// Runs f n times and returns the fastest wall-clock time in seconds, so one slow run caused by the
// cache or the scheduler does not count; the start value of 1e9 only has to exceed any real run.
template <class F> double best(F f, int n = 3) {
  double b = 1e9;
  for (int i = 0; i < n; ++i) { auto t = clk::now(); f(); b = std::min(b, std::chrono::duration<double>(clk::now() - t).count()); }
  return b;
}
// With keys == 10 each record has "id" plus ten named fields, eleven in all; with any other count
// it has "id" plus "f1" to "f<keys-1>", so records(100, 1000) gives exactly 1,000 keys a record.
std::string records(int n, int keys) {
  std::string s = "{\"data\": [";
  for (int i = 0; i < n; ++i) {
    if (i) s += ", ";
    s += "{\"id\": \"" + std::to_string(1000000 + i) + "\"";
    if (keys == 10) {
      s += ", \"name\": \"Campaign number " + std::to_string(i) + " - spring sale\", \"status\": \"ACTIVE\", \"effective_status\": \"ACTIVE\", \"objective\": \"OUTCOME_TRAFFIC\", \"daily_budget\": \"5000\", \"lifetime_budget\": null, \"bid_strategy\": \"LOWEST_COST_WITHOUT_CAP\", \"start_time\": \"2026-01-05T10:00:00+0000\", \"stop_time\": null";
    } else {
      for (int k = 1; k < keys; ++k) s += ", \"f" + std::to_string(k) + "\": " + std::to_string(k);
    }
    s += "}";
  }
  // A paging member follows the data array, as in a collection answer.
  return s + "], \"paging\": {\"cursors\": {\"after\": \"X\"}, \"next\": \"n\"}}";
}
std::string wide_object(int n) {
  std::string s = "{\"data\": [{";
  // One object with members "k0" to "k<n-1>", each holding its own index, placed as the only
  // record of "data".
  for (int i = 0; i < n; ++i) s += (i ? ", \"k" : "\"k") + std::to_string(i) + "\": " + std::to_string(i);
  return s + "}]}";
}
std::string long_list(int n) {
  std::string s = "{\"data\": [[";
  // One array of the numbers 0 to n-1, placed as the only record of "data".
  for (int i = 0; i < n; ++i) s += (i ? ", " : "") + std::to_string(i);
  return s + "]]}";
}
int main() {
  struct In { const char* name; std::string text; } ins[] = {
    {"100,000 records of 11 keys", records(100000, 10)},
    {"100 records of 1,000 keys", records(100, 1000)},
    {"10,000 records of 10 keys", records(10000, 10)},
    {"one object of 80,000 keys", wide_object(80000)},
    {"one list of 80,000 numbers", long_list(80000)},
  };
  std::printf("| input | MB | nlohmann ordered_json::parse (s) | orvex::read_json (s) | nlohmann::json (std::map) (s) | simdjson DOM, no tree of ours (s) |\n|---|---:|---:|---:|---:|---:|\n");
  for (auto& in : ins) {
    // The fifth character of the name is 'o' only for "one object of 80,000 keys", so that input
    // skips the three-run ordered parse here (it is smaller than 2,000,000 bytes); -1 is printed
    // for a skipped timing.
    double a = in.text.size() > 2000000 || in.name[4] != 'o' ? best([&] { auto j = nlohmann::ordered_json::parse(in.text); }) : -1;
    // The 80,000-key object gets the ordered parse timed after all, but with a single run.
    if (std::string(in.name).find("80,000 keys") != std::string::npos) a = best([&] { auto j = nlohmann::ordered_json::parse(in.text); }, 1);
    double b = best([&] { auto j = orvex::read_json(in.text); });
    double c = best([&] { auto j = nlohmann::json::parse(in.text); });
    simdjson::dom::parser p;
    // One simdjson parser is reused across the runs, and the parsed document is dropped at once.
    double d = best([&] { auto r = p.parse(in.text); (void)r; });
    // MB is the text size divided by 1e6.
    std::printf("| %s | %.1f | %.3f | %.3f | %.3f | %.3f |\n", in.name, in.text.size() / 1e6, a, b, c, d);
  }
  // The containers alone: 80,000 members appended to one object, then each looked up.
  auto fill = [](auto& m) { for (int i = 0; i < 80000; ++i) m.emplace("k" + std::to_string(i), orvex::json(i)); long s = 0; for (int i = 0; i < 80000; ++i) s += m.find("k" + std::to_string(i))->second.template get<long>(); return s; };
  // Each container gets the same fill: 80,000 emplaced members, then a find for every key, whose
  // values are summed so the lookups produce a result.
  double t1 = best([&] { orvex::IndexedObject<std::string, orvex::json> m; fill(m); });
  double t2 = best([&] { tsl::ordered_map<std::string, orvex::json> m; fill(m); });
  // The same ordered_map with a std::vector instead of its default std::deque as the storage for
  // the members.
  double t3 = best([&] { tsl::ordered_map<std::string, orvex::json, std::hash<std::string>, std::equal_to<std::string>, std::allocator<std::pair<std::string, orvex::json>>, std::vector<std::pair<std::string, orvex::json>>> m; fill(m); });
  std::printf("\n80,000 members appended and looked up: IndexedObject %.4f s, tsl::ordered_map (deque) %.4f s, tsl::ordered_map (vector) %.4f s\n", t1, t2, t3);
}
