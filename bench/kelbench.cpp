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
// Times are medians of RUNS runs in process CPU seconds; the machine is
// shared, so medians rather than best times.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/common/crc32.h"
#include "kelpak/encode/encoder20.h"
#include "lib/decode/decoder20_state.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Process CPU time: the machine is shared, and CPU time is what other
// programs' load disturbs least.  Peers are timed the same way (run.py).
double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

bool ReadFile(const char* path, Bytes& out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t chunk[1 << 16];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
  std::fclose(f);
  return true;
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

// pack and unpack stream through stdio, so that their peak memory is the
// codec's own and not that of whole-file buffers.
int Pack(int level, const char* in, const char* out) {
  FILE* src = std::fopen(in, "rb");
  if (!src) return std::fprintf(stderr, "cannot read %s\n", in), 1;
  FILE* dst = std::fopen(out, "wb");
  if (!dst) return std::fprintf(stderr, "cannot write %s\n", out), 1;
  EncoderOptions o;
  o.level = level;
  Encoder20 encoder(o, [dst](const uint8_t* p, size_t n) { std::fwrite(p, 1, n, dst); });
  encoder.BeginEntry(false);
  static uint8_t chunk[1 << 16];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, src)) > 0) encoder.Write(chunk, n);
  encoder.EndEntry();
  std::fclose(src);
  return std::fclose(dst) == 0 ? 0 : 1;
}

struct FileRun {
  FILE* in;
  FILE* out;
  uint32_t crc;
  int64_t left;  // bytes still to write: an overshooting last match is cut
};

uint32_t ReadPackedFile(void* context, uint8_t* buffer, uint32_t count) {
  return uint32_t(std::fread(buffer, 1, count, static_cast<FileRun*>(context)->in));
}

uint32_t WriteUnpackedFile(void* context, const uint8_t* buffer, uint32_t count) {
  auto* run = static_cast<FileRun*>(context);
  uint32_t n = uint32_t(std::min<int64_t>(count, run->left));
  run->crc = CRC32Update(run->crc, buffer, n);
  std::fwrite(buffer, 1, n, run->out);
  run->left -= n;
  return count;
}

int Unpack(const char* in, uint32_t size, const char* out) {
  FileRun run{std::fopen(in, "rb"), std::fopen(out, "wb"), 0xFFFFFFFFu, size};
  if (!run.in || !run.out) return std::fprintf(stderr, "cannot open %s or %s\n", in, out), 1;
  BuildCRCTable();
  auto state = std::make_unique<Decoder20>();
  std::memset(state.get(), 0, sizeof(Decoder20));
  auto window = std::make_unique<uint8_t[]>(kWindowSize);
  int32_t left = int32_t(size);
  DecoderIo io{&run, ReadPackedFile, WriteUnpackedFile, &left};
  RunDecoder20(*state, window.get(), 0, io);
  std::printf("%08x\n", ~run.crc);
  std::fclose(run.in);
  return std::fclose(run.out) == 0 ? 0 : 1;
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
        double t0 = CpuSeconds();
        Encoder20 encoder(o, [&packed](const uint8_t* p, size_t n) { packed.insert(packed.end(), p, p + n); });
        encoder.BeginEntry(false);
        for (size_t pos = 0; pos < data.size(); pos += 1 << 16)
          encoder.Write(data.data() + pos, std::min<size_t>(1 << 16, data.size() - pos));
        encoder.EndEntry();
        packTimes.push_back(CpuSeconds() - t0);
        audioBytes = encoder.Stats().audioBytes;
        if (std::getenv("KELBENCH_STATS") && r == 0) {
          const EncoderStats& st = encoder.Stats();
          std::fprintf(stderr, "lit %llu new %llu old %llu/%llu/%llu/%llu last %llu short %llu lz %llu kept %llu reused %llu header bits %llu\n",
                       (unsigned long long)st.literals, (unsigned long long)st.newMatches,
                       (unsigned long long)st.oldMatches[0], (unsigned long long)st.oldMatches[1],
                       (unsigned long long)st.oldMatches[2], (unsigned long long)st.oldMatches[3],
                       (unsigned long long)st.repeatLast, (unsigned long long)st.shortMatches,
                       (unsigned long long)st.lzBlocks, (unsigned long long)st.keptHeaders,
                       (unsigned long long)st.reusedTables, (unsigned long long)st.headerBits);
        }
      }
      // At least 3 decodings, more for small files, to steady the median.
      int decodeRuns = std::max(runs, 3);
      for (int r = 0; r < decodeRuns; ++r) {
        double t0 = CpuSeconds();
        uint32_t crc = Decode(*state, window.data(), packed, uint32_t(data.size()), nullptr);
        decodeTimes.push_back(CpuSeconds() - t0);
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
