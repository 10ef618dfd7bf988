// Decoding speed of the method 2.0 decoder, on memory: each file is packed
// once with the encoder, then decoded several times; the figures are MB/s
// of output (10^6 bytes per second), best and median of the runs, without
// and with the CRC-32 that the extraction computes over every byte.  The
// literal reference decoder of the tests and libdeflate's gunzip (a
// process, over gzip -9 of the same file, output to /dev/null) are timed
// beside it.  Prints figures only; nothing here is a test.
//
//   bench/decoder_bench.sh [files...]     (see that script)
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
#include "tests/decoder/reference_decoder.h"
#include "unpack/decoder20_state.h"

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

struct Times {
  double best, median;
};
Times Summarise(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return {t.front(), t[t.size() / 2]};
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Decodes once; returns seconds and checks the byte count.
template <typename D, typename Run>
double DecodeOnce(D& d, std::vector<uint8_t>& window, const std::vector<uint8_t>& packed, size_t size, bool crc, Run run,
                  uint32_t* crcOut) {
  Source s{&packed, 0, 0xFFFFFFFFu, 0};
  int32_t left = (int32_t)size;
  DecoderIo io{&s, Read, crc ? WriteCrc : WriteCount, &left};
  Clock::time_point a = Clock::now();
  run(d, window.data(), 0, io);
  Clock::time_point b = Clock::now();
  if (s.written != size) {
    fprintf(stderr, "decoded %llu bytes, expected %zu\n", (unsigned long long)s.written, size);
    exit(1);
  }
  if (crcOut) *crcOut = ~s.crc;
  return Seconds(a, b);
}

double PeerGunzip(const char* file, int runs) {
  std::string gz = "/tmp/decoder_bench_peer.gz";
  std::string pack = "gzip -9 -n -c < '" + std::string(file) + "' > " + gz;
  if (system(pack.c_str()) != 0) return 0;
  std::string unpack = "libdeflate-gunzip -c " + gz + " > /dev/null";
  std::vector<double> t;
  for (int i = 0; i < runs; i++) {
    Clock::time_point a = Clock::now();
    if (system(unpack.c_str()) != 0) return 0;
    t.push_back(Seconds(a, Clock::now()));
  }
  remove(gz.c_str());
  return Summarise(t).best;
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
  printf("method 2.0 decoder, level %d streams, %d runs; MB/s of output (best / median)\n", level, runs);
  printf("%-34s %10s %7s %17s %17s %9s %9s\n", "file", "bytes", "ratio", "decode", "decode+crc", "literal", "libdeflate");
  double totalBytes = 0, totalBest = 0, totalCrcBest = 0, totalPeer = 0;
  for (int i = 1; i < argc; i++) {
    std::vector<uint8_t> in = LoadFile(argv[i]);
    if (in.empty()) continue;
    EncoderOptions options;
    options.level = level;
    std::vector<uint8_t> packed = Compress20(in.data(), in.size(), options);
    std::vector<double> plain, withCrc;
    uint32_t crc = 0;
    auto fast = [](Decoder20& dd, uint8_t* w, int solid, const DecoderIo& io) { RunDecoder20(dd, w, solid, io); };
    for (int k = 0; k < runs; k++) {
      plain.push_back(DecodeOnce(*d, window, packed, in.size(), false, fast, nullptr));
      withCrc.push_back(DecodeOnce(*d, window, packed, in.size(), true, fast, &crc));
    }
    if (crc != ~CRC32Update(0xFFFFFFFFu, in.data(), in.size())) {
      fprintf(stderr, "%s: output differs from the input\n", argv[i]);
      return 1;
    }
    double literal = 0;
    if (withReference) {
      auto slow = [](reference::State& rr, uint8_t* w, int solid, const DecoderIo& io) { reference::Run(rr, w, solid, io); };
      literal = DecodeOnce(*r, window, packed, in.size(), false, slow, nullptr);
    }
    double peer = PeerGunzip(argv[i], runs);
    Times p = Summarise(plain), c = Summarise(withCrc);
    double mb = (double)in.size() / 1e6;
    const char* base = strrchr(argv[i], '/') ? strrchr(argv[i], '/') + 1 : argv[i];
    printf("%-34s %10zu %7.3f %8.0f / %6.0f %8.0f / %6.0f %9.0f %9.0f\n", base, in.size(),
           (double)in.size() / (double)packed.size(), mb / p.best, mb / p.median, mb / c.best, mb / c.median,
           literal > 0 ? mb / literal : 0.0, peer > 0 ? mb / peer : 0.0);
    fflush(stdout);
    totalBytes += (double)in.size();
    totalBest += p.best;
    totalCrcBest += c.best;
    totalPeer += peer;
  }
  if (totalBytes > 0)
    printf("%-34s %10.0f %7s %8.0f %8s %8.0f %8s %9s %9.0f\n", "total (best runs)", totalBytes, "", totalBytes / 1e6 / totalBest,
           "", totalBytes / 1e6 / totalCrcBest, "", "", totalPeer > 0 ? totalBytes / 1e6 / totalPeer : 0.0);
  return 0;
}
