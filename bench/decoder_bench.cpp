// Decoding speed of the method 2.0 decoder, on memory: each file is packed
// once with the encoder, then decoded several times; the figures are MB/s
// of output (10^6 bytes per second), the best run by wall time and by the
// thread's CPU time (the machine is shared: CPU time shows the decoder's
// own cost), without and with the CRC-32 that the extraction computes over
// every byte.  Timed beside it: the literal reference decoder of the tests,
// libdeflate on gzip -9 of the same file in this process (when its header
// is installed, CPU time) and libdeflate's gunzip as a process (output to
// /dev/null, wall time).  Prints figures only; nothing here is a test.
//
//   bench/decoder_bench.sh [files...]     (see that script)
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/common/crc32.h"
#include "kelpak/encode/encoder20.h"
#include "tests/decoder/reference_decoder.h"
#include "lib/decode/decoder20_state.h"

#if __has_include(<libdeflate.h>)
#include <libdeflate.h>
#define HAVE_LIBDEFLATE 1
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct Source {
  const std::vector<uint8_t>* packed;
  size_t pos;
  uint32_t crc;
  uint64_t written;
};

uint32_t Read(void* context, uint8_t* buffer, uint32_t count) {
  Source& s = *static_cast<Source*>(context);
  size_t n = std::min<size_t>(count, s.packed->size() - s.pos);
  memcpy(buffer, s.packed->data() + s.pos, n);
  s.pos += n;
  return (uint32_t)n;
}
uint32_t WriteCount(void* context, const uint8_t*, uint32_t count) {
  static_cast<Source*>(context)->written += count;
  return count;
}
uint32_t WriteCrc(void* context, const uint8_t* buffer, uint32_t count) {
  Source& s = *static_cast<Source*>(context);
  s.crc = CRC32Update(s.crc, buffer, count);
  s.written += count;
  return count;
}

std::vector<uint8_t> LoadFile(const char* name) {
  std::vector<uint8_t> v;
  FILE* f = fopen(name, "rb");
  if (!f) return v;
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
  fclose(f);
  return v;
}

double Best(const std::vector<double>& t) { return *std::min_element(t.begin(), t.end()); }

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double CpuNow() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

struct Timing {
  double wall, cpu;
};

// Decodes once; returns the times and checks the byte count.
template <typename D, typename Run>
Timing DecodeOnce(D& d, std::vector<uint8_t>& window, const std::vector<uint8_t>& packed, size_t size, bool crc, Run run,
                  uint32_t* crcOut) {
  Source s{&packed, 0, 0xFFFFFFFFu, 0};
  int32_t left = (int32_t)size;
  DecoderIo io{&s, Read, crc ? WriteCrc : WriteCount, &left};
  double c = CpuNow();
  Clock::time_point a = Clock::now();
  run(d, window.data(), 0, io);
  Clock::time_point b = Clock::now();
  c = CpuNow() - c;
  if (s.written != size) {
    fprintf(stderr, "decoded %llu bytes, expected %zu\n", (unsigned long long)s.written, size);
    exit(1);
  }
  if (crcOut) *crcOut = ~s.crc;
  return {Seconds(a, b), c};
}

// libdeflate in this process on gzip -9 of the file: best CPU time, or 0.
double PeerLibrary(const std::string& gz, size_t size, int runs) {
#ifdef HAVE_LIBDEFLATE
  std::vector<uint8_t> packed = LoadFile(gz.c_str());
  std::vector<uint8_t> out(size + 16, 1);
  libdeflate_decompressor* dc = libdeflate_alloc_decompressor();
  std::vector<double> t;
  for (int i = 0; i < runs; i++) {
    size_t got = 0;
    double c = CpuNow();
    libdeflate_result r = libdeflate_gzip_decompress(dc, packed.data(), packed.size(), out.data(), out.size(), &got);
    t.push_back(CpuNow() - c);
    if (r != LIBDEFLATE_SUCCESS || got != size) t.back() = 0;
  }
  libdeflate_free_decompressor(dc);
  return Best(t);
#else
  (void)gz, (void)size, (void)runs;
  return 0;
#endif
}

// libdeflate's gunzip as a process on the same gzip file: best wall time.
double PeerGunzip(const std::string& gz, int runs) {
  std::string unpack = "libdeflate-gunzip -c " + gz + " > /dev/null";
  std::vector<double> t;
  for (int i = 0; i < runs; i++) {
    Clock::time_point a = Clock::now();
    if (system(unpack.c_str()) != 0) return 0;
    t.push_back(Seconds(a, Clock::now()));
  }
  return Best(t);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = getenv("KEL_BENCH_RUNS") ? atoi(getenv("KEL_BENCH_RUNS")) : 7;
  int level = getenv("KEL_BENCH_LEVEL") ? atoi(getenv("KEL_BENCH_LEVEL")) : 3;
  bool withReference = !getenv("KEL_BENCH_NO_REFERENCE");
  BuildCRCTable();
  std::unique_ptr<Decoder20> d(new Decoder20());
  std::unique_ptr<reference::State> r(new reference::State());
  std::vector<uint8_t> window(kWindowSize);
  printf("method 2.0 decoder, level %d streams, best of %d runs; MB/s of output, wall / CPU time\n", level, runs);
  printf("%-30s %9s %6s %13s %13s %8s %11s %11s\n", "file", "bytes", "ratio", "decode", "decode+crc", "literal",
         "libdeflate", "gunzip-tool");
  double totalBytes = 0, tPlain = 0, tPlainCpu = 0, tCrc = 0, tCrcCpu = 0, tLib = 0, tTool = 0;
  for (int i = 1; i < argc; i++) {
    std::vector<uint8_t> in = LoadFile(argv[i]);
    if (in.empty()) continue;
    EncoderOptions options;
    options.level = level;
    std::vector<uint8_t> packed = Compress20(in.data(), in.size(), options);
    std::vector<double> plain, plainCpu, withCrc, withCrcCpu;
    uint32_t crc = 0;
    auto fast = [](Decoder20& dd, uint8_t* w, int solid, const DecoderIo& io) { RunDecoder20(dd, w, solid, io); };
    for (int k = 0; k < runs; k++) {
      Timing p = DecodeOnce(*d, window, packed, in.size(), false, fast, nullptr);
      Timing c = DecodeOnce(*d, window, packed, in.size(), true, fast, &crc);
      plain.push_back(p.wall), plainCpu.push_back(p.cpu), withCrc.push_back(c.wall), withCrcCpu.push_back(c.cpu);
    }
    if (crc != ~CRC32Update(0xFFFFFFFFu, in.data(), in.size())) {
      fprintf(stderr, "%s: output differs from the input\n", argv[i]);
      return 1;
    }
    double literal = 0;
    if (withReference) {
      auto slow = [](reference::State& rr, uint8_t* w, int solid, const DecoderIo& io) { reference::Run(rr, w, solid, io); };
      literal = DecodeOnce(*r, window, packed, in.size(), false, slow, nullptr).wall;
    }
    std::string gz = "/tmp/decoder_bench_peer.gz";
    std::string pack = "gzip -9 -n -c < '" + std::string(argv[i]) + "' > " + gz;
    double lib = 0, tool = 0;
    if (system(pack.c_str()) == 0) {
      lib = PeerLibrary(gz, in.size(), runs);
      tool = PeerGunzip(gz, runs);
      remove(gz.c_str());
    }
    double mb = (double)in.size() / 1e6;
    auto rate = [mb](double t) { return t > 0 ? mb / t : 0.0; };
    const char* base = strrchr(argv[i], '/') ? strrchr(argv[i], '/') + 1 : argv[i];
    printf("%-30s %9zu %6.3f %6.0f/%6.0f %6.0f/%6.0f %8.0f %11.0f %11.0f\n", base, in.size(),
           (double)in.size() / (double)packed.size(), rate(Best(plain)), rate(Best(plainCpu)), rate(Best(withCrc)),
           rate(Best(withCrcCpu)), rate(literal), rate(lib), rate(tool));
    fflush(stdout);
    totalBytes += (double)in.size();
    tPlain += Best(plain), tPlainCpu += Best(plainCpu), tCrc += Best(withCrc), tCrcCpu += Best(withCrcCpu);
    tLib += lib, tTool += tool;
  }
  if (totalBytes > 0) {
    double mb = totalBytes / 1e6;
    auto rate = [mb](double t) { return t > 0 ? mb / t : 0.0; };
    printf("%-30s %9.0f %6s %6.0f/%6.0f %6.0f/%6.0f %8s %11.0f %11.0f\n", "total", totalBytes, "", rate(tPlain),
           rate(tPlainCpu), rate(tCrc), rate(tCrcCpu), "", rate(tLib), rate(tTool));
  }
  return 0;
}
