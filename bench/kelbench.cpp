// Codec benchmark driver for method 2.0.
//
//   kelbench pack LEVEL IN OUT       pack a file (one entry), for peak-memory runs
//   kelbench unpack IN SIZE OUT      unpack it again (OUT may be /dev/null)
//   kelbench measure RUNS LEVELS FILE...
//       for each file and level: packed size, median compression time and
//       median decoding time on memory with the CRC-32 of the output; one
//       line of tab-separated fields per file and level:
//       file level bytes packed compress_s decode_s audio_bytes
//
// Times are wall-clock medians of RUNS runs; the machine is shared, so
// medians rather than best times.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "pack/encoder20.h"
#include "unpack/decoder20_state.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

bool ReadFile(const char* path, Bytes& out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t chunk[1 << 16];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
  std::fclose(f);
  return true;
}

bool WriteFile(const char* path, const Bytes& data) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Decoding on memory: packed bytes from a buffer, output into the CRC (and,
// when asked, into a buffer), as the extraction does with DataStream.
struct MemoryRun {
  const Bytes* packed;
  size_t readPos;
  uint32_t crc;
  Bytes* keep;
};

uint32_t ReadPacked(void* context, uint8_t* buffer, uint32_t count) {
  auto* run = static_cast<MemoryRun*>(context);
  size_t n = std::min<size_t>(count, run->packed->size() - run->readPos);
  std::memcpy(buffer, run->packed->data() + run->readPos, n);
  run->readPos += n;
  return uint32_t(n);
}

uint32_t WriteUnpacked(void* context, const uint8_t* buffer, uint32_t count) {
  auto* run = static_cast<MemoryRun*>(context);
  run->crc = CRC32Update(run->crc, buffer, count);
  if (run->keep) run->keep->insert(run->keep->end(), buffer, buffer + count);
  return count;
}

// Decodes one entry; returns the CRC-32 of the output.
uint32_t Decode(Decoder20& state, uint8_t* window, const Bytes& packed, uint32_t size, Bytes* keep) {
  MemoryRun run{&packed, 0, 0xFFFFFFFFu, keep};
  int32_t left = int32_t(size);
  DecoderIo io{&run, ReadPacked, WriteUnpacked, &left};
  RunDecoder20(state, window, 0, io);
  return ~run.crc;
}

int Pack(int level, const char* in, const char* out) {
  Bytes data;
  if (!ReadFile(in, data)) return std::fprintf(stderr, "cannot read %s\n", in), 1;
  EncoderOptions o;
  o.level = level;
  FILE* f = std::fopen(out, "wb");
  if (!f) return std::fprintf(stderr, "cannot write %s\n", out), 1;
  // Stream the input in pieces, as the archive writer does.
  Encoder20 encoder(o, [f](const uint8_t* p, size_t n) { std::fwrite(p, 1, n, f); });
  encoder.BeginEntry(false);
  for (size_t pos = 0; pos < data.size(); pos += 1 << 16)
    encoder.Write(data.data() + pos, std::min<size_t>(1 << 16, data.size() - pos));
  encoder.EndEntry();
  return std::fclose(f) == 0 ? 0 : 1;
}

int Unpack(const char* in, uint32_t size, const char* out) {
  Bytes packed, output;
  if (!ReadFile(in, packed)) return std::fprintf(stderr, "cannot read %s\n", in), 1;
  BuildCRCTable();
  auto state = std::make_unique<Decoder20>();
  std::memset(state.get(), 0, sizeof(Decoder20));
  Bytes window(kWindowSize);
  Decode(*state, window.data(), packed, size, &output);
  output.resize(std::min<size_t>(output.size(), size));
  return WriteFile(out, output) ? 0 : 1;
}

int Measure(int runs, const std::vector<int>& levels, int argc, char** argv) {
  BuildCRCTable();
  auto state = std::make_unique<Decoder20>();
  std::memset(state.get(), 0, sizeof(Decoder20));
  Bytes window(kWindowSize);
  int failures = 0;
  for (int a = 0; a < argc; ++a) {
    Bytes data;
    if (!ReadFile(argv[a], data)) {
      std::fprintf(stderr, "cannot read %s\n", argv[a]);
      return 1;
    }
    const uint32_t expected = ~CRC32Update(0xFFFFFFFFu, data.data(), data.size());
    for (int level : levels) {
      EncoderOptions o;
      o.level = level;
      std::vector<double> packTimes, decodeTimes;
      Bytes packed;
      uint64_t audioBytes = 0;
      for (int r = 0; r < runs; ++r) {
        packed.clear();
        auto t0 = Clock::now();
        Encoder20 encoder(o, [&packed](const uint8_t* p, size_t n) { packed.insert(packed.end(), p, p + n); });
        encoder.BeginEntry(false);
        for (size_t pos = 0; pos < data.size(); pos += 1 << 16)
          encoder.Write(data.data() + pos, std::min<size_t>(1 << 16, data.size() - pos));
        encoder.EndEntry();
        packTimes.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        audioBytes = encoder.Stats().audioBytes;
      }
      // At least 3 decodings, more for small files, to steady the median.
      int decodeRuns = std::max(runs, 3);
      for (int r = 0; r < decodeRuns; ++r) {
        auto t0 = Clock::now();
        uint32_t crc = Decode(*state, window.data(), packed, uint32_t(data.size()), nullptr);
        decodeTimes.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        if (crc != expected) {
          std::fprintf(stderr, "%s level %d: CRC mismatch\n", argv[a], level);
          ++failures;
          break;
        }
        if (r + 1 == decodeRuns && decodeRuns < 15 && Median(decodeTimes) * decodeRuns < 1.0) ++decodeRuns;
      }
      std::printf("%s\t%d\t%zu\t%zu\t%.6f\t%.6f\t%llu\n", argv[a], level, data.size(), packed.size(),
                  Median(packTimes), Median(decodeTimes), (unsigned long long)audioBytes);
      std::fflush(stdout);
    }
  }
  return failures ? 2 : 0;
}

std::vector<int> ParseLevels(const char* s) {
  std::vector<int> levels;
  for (const char* p = s; *p; ++p)
    if (*p >= '1' && *p <= '5') levels.push_back(*p - '0');
  return levels;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && !std::strcmp(argv[1], "pack")) return Pack(std::atoi(argv[2]), argv[3], argv[4]);
  if (argc == 5 && !std::strcmp(argv[1], "unpack")) return Unpack(argv[2], uint32_t(std::strtoul(argv[3], nullptr, 10)), argv[4]);
  if (argc >= 5 && !std::strcmp(argv[1], "measure"))
    return Measure(std::max(1, std::atoi(argv[2])), ParseLevels(argv[3]), argc - 4, argv + 4);
  std::fprintf(stderr,
               "usage: kelbench pack LEVEL IN OUT | unpack IN SIZE OUT | measure RUNS LEVELS FILE...\n"
               "  LEVELS: digits 1-5, e.g. 135\n");
  return 1;
}
