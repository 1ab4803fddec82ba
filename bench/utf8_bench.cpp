// The web-process extension's UTF-8 encoders over a 1 MiB argument, the
// bridge benchmark's large call: a text that is all ASCII, and one whose
// every character takes two bytes, as they are and as a JSON string's content.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "base/utf8_encode.h"

namespace {

template <quorin::Utf8Progress (*Encode)(std::span<const std::uint16_t>, std::span<char>)>
void run_encoder(benchmark::State& state, std::uint16_t unit) {
  const std::vector<std::uint16_t> text(1024 * 1024, unit);
  std::vector<char> out(3 * text.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(Encode(text, out));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void encode(benchmark::State& state, std::uint16_t unit) { run_encoder<quorin::encode_utf8>(state, unit); }
void encode_json(benchmark::State& state, std::uint16_t unit) { run_encoder<quorin::encode_json_string>(state, unit); }

void size(benchmark::State& state, std::uint16_t unit) {
  const std::vector<std::uint16_t> text(1024 * 1024, unit);
  for (auto _ : state) benchmark::DoNotOptimize(quorin::utf8_size(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK_CAPTURE(encode, ascii_mib, u'x');
BENCHMARK_CAPTURE(encode, two_byte_mib, u'\u00e9');
BENCHMARK_CAPTURE(encode_json, ascii_mib, u'x');
BENCHMARK_CAPTURE(encode_json, two_byte_mib, u'\u00e9');
BENCHMARK_CAPTURE(size, ascii_mib, u'x');
BENCHMARK_CAPTURE(size, two_byte_mib, u'\u00e9');

}  // namespace
