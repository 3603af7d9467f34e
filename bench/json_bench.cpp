// The strict reader against nlohmann's own DOM parsers, on the same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/json.hpp"

namespace {

// A deterministic document of roughly `target` bytes: an array of message-like records (nested
// author objects, mixed strings with escapes and non-ASCII text, integers, floats, small arrays,
// nulls), every tenth one carrying a wide statistics object of 100 keys.
std::string make_document(size_t target) {
  // Fixed seed, so each run builds the same bytes. It must not be zero: the shifts and xors below
  // would then return zero forever.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  // The words are pasted between quotes as they stand, so they are already in JSON's escaped form:
  // the ninth adds \"quoted\" with its backslashes. A word with a bare quote or a raw line break
  // would spoil the document.
  static const char* const kWords[] = {"stream", "hello", "chat", "gg", "überlegen", "café",
                                       "raid", "emote", "\\\"quoted\\\"", "line\\nbreak",
                                       "日本語", "points", "overlay", "scene", "clip"};
  auto words = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      if (i) s += ' ';
      s += kWords[next() % (sizeof kWords / sizeof *kWords)];
    }
    return s;
  };
  std::string doc = "[";
  char buf[64];
  // The size is checked before each record, so the document passes `target` by at most one record
  // and the closing bracket.
  for (uint64_t id = 0; doc.size() < target; ++id) {
    if (id) doc += ',';
    doc += "{\"id\":\"msg-";
    doc += std::to_string(id);
    doc += "\",\"author\":{\"name\":\"";
    doc += words(1 + next() % 2);
    doc += "\",\"channelId\":\"UC";
    doc += std::to_string(next() % 100000000000ull);
    doc += "\",\"badges\":[";
    // The count, 0 to 3, is drawn once in the loop's head; 3 gives
    // ["moderator","member","member"].
    for (uint64_t b = 0, n = next() % 4; b < n; ++b) doc += b ? ",\"member\"" : "\"moderator\"";
    doc += "],\"verified\":";
    doc += next() % 2 ? "true" : "false";
    doc += "},\"text\":\"";
    doc += words(3 + next() % 12);
    doc += "\",\"timestamp\":";
    doc += std::to_string(1700000000000ull + next() % 1000000000ull);
    // Always two decimals: a draw of 12345 is written as 123.45.
    std::snprintf(buf, sizeof buf, ",\"amount\":%.2f", static_cast<double>(next() % 100000) / 100.0);
    doc += buf;
    doc += ",\"tags\":[";
    for (uint64_t t = 0, n = next() % 5; t < n; ++t) {
      if (t) doc += ',';
      doc += '"' + words(1) + '"';
    }
    doc += "],\"reply\":null";
    // Records 0, 10, 20 and so on get the wide object; in it keys 0, 3, … 99 are floats (34 of
    // them) and the other 66 integers.
    if (id % 10 == 0) {
      doc += ",\"stats\":{";
      for (int k = 0; k < 100; ++k) {
        if (k) doc += ',';
        doc += "\"metric_" + std::to_string(k) + "\":";
        if (k % 3 == 0) {
          std::snprintf(buf, sizeof buf, "%.4f", static_cast<double>(next() % 1000000) / 7.0);
          doc += buf;
        } else {
          doc += std::to_string(next() % 1000000);
        }
      }
      doc += '}';
    }
    doc += '}';
  }
  doc += ']';
  return doc;
}

// The first call builds both sizes, whichever is asked for, and checks that the strict reader
// takes them; a bad document ends the program, as timing a failed parse would mean nothing. Any
// argument other than 1 gets the 10 MB text. The benchmarks call this ahead of their loops, so
// none of it is timed.
const std::string& document(size_t megabytes) {
  static const std::string one = make_document(1u << 20);
  static const std::string ten = make_document(10u << 20);
  const std::string& doc = megabytes == 1 ? one : ten;
  static bool checked = false;
  if (!checked) {
    checked = true;
    for (const std::string* d : {&one, &ten}) {
      auto parsed = hx::parse_strict(*d);
      if (!parsed.ok()) {
        std::fprintf(stderr, "bench document does not parse: %s\n", parsed.error().c_str());
        std::abort();
      }
    }
  }
  return doc;
}

void BM_ParseStrict(benchmark::State& state) {
  const std::string& doc = document(static_cast<size_t>(state.range(0)));
  // The result dies at the end of each pass, so freeing it is timed along with the parse, here and
  // in the two benchmarks below.
  for (auto _ : state) {
    auto parsed = hx::parse_strict(doc);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}

void BM_NlohmannJson(benchmark::State& state) {
  const std::string& doc = document(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto parsed = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}

// The ordered DOM keeps members in the order read and finds a key by walking them, so the 100-key
// objects weigh more here than small ones do.
void BM_NlohmannOrderedJson(benchmark::State& state) {
  const std::string& doc = document(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto parsed = nlohmann::ordered_json::parse(doc);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}

// Arguments are the document size in MB.
BENCHMARK(BM_ParseStrict)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannJson)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannOrderedJson)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
