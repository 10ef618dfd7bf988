// Method 2.0 encoder: the Encoder20 calls and the pipeline behind them.
// Input is gathered into chunks of 1 MiB of one entry; the parser
// (enc_parser.cpp) cuts each into pieces coded in LZ or audio mode, and the
// emitter (enc_emitter.cpp) splits runs of pieces into blocks with their
// tables and writes the symbols.  With more than one thread, slices of the
// stream are parsed side by side and coded in stream order.
#include "kelpak/encode/encoder20.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "kelpak/encode/enc_emitter.h"
#include "kelpak/encode/enc_parser.h"

using namespace enc;

// ---------------------------------------------------------------- threads
//
// The input is cut into chunks of at most 1 MiB of one entry, and the
// stream of chunks into slices of about kSliceBytes (a non-solid entry
// always opens a slice).  Each slice is parsed by one parser in chunk
// order; different slices go to different threads.  The coder takes the
// parsed chunks in stream order on the caller's thread, so the sink is only
// ever called from the calls of Encoder20.  Where slices begin depends only
// on the sizes of the entries and chunks, so the packed stream is the same
// for any number of threads.

namespace {

constexpr uint64_t kSliceBytes = 8u << 20;

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

struct Slice;

struct ChunkJob {
  Bytes data;
  Slice* slice = nullptr;
  bool entryStart = false;  // the first chunk of its entry
  bool entryEnd = false;    // the last chunk of its entry
  bool solid = false;       // its entry continues the stream
  bool parsed = false;      // set by the parsing thread, under the lock
  std::vector<Piece> pieces;
  uint64_t tokenBytes = 0;  // what pieces holds, once parsed
};

struct Slice {
  std::vector<Bytes> history;  // the stream before the slice, oldest first
  size_t historySkip = 0;      // bytes of history[0] before the last 1 MiB
  std::deque<ChunkJob*> pending;
  ChunkParser* parser = nullptr;
  bool started = false;  // the parser has been given the history
  bool busy = false;     // a thread is parsing its chunks
  bool closed = false;   // no more chunks will come
};

}  // namespace

struct Encoder20::Impl {
  EncoderOptions options;
  int threads;
  Emitter emitter;
  std::function<void(uint64_t)> entryDone;

  // The entry being received.
  std::shared_ptr<std::vector<uint8_t>> gathering;
  bool anyEntry = false;
  bool entryOpen = false;
  bool entrySolid = false;
  bool entryFirstChunk = false;

  // Slices and chunks on their way.
  std::mutex lock;
  std::condition_variable workReady, chunkParsed;
  std::deque<std::unique_ptr<Slice>> slices;  // oldest first; the last one takes new chunks
  std::deque<std::unique_ptr<ChunkJob>> queue;  // not coded yet, stream order
  uint64_t sliceBytes = 0;
  // What the chunks not coded yet hold: their bytes, and the tokens of
  // those parsed.  Past the bound the caller waits for the coder and the
  // threads parse only the oldest slice.  Three quarters of a slice per
  // thread keeps a second slice going beside the oldest one (its tokens
  // take about as much room as its bytes), and the memory of two threads
  // near twice that of one.
  uint64_t heldBytes = 0;
  const uint64_t limit = uint64_t(threads) * kSliceBytes * 3 / 4;
  std::deque<Bytes> recent;  // the last 1 MiB (or more) of the stream
  uint64_t recentBytes = 0;
  std::vector<std::unique_ptr<ChunkParser>> parsers;
  std::vector<ChunkParser*> idle;
  std::vector<std::thread> workers;
  bool stopping = false;

  Impl(const EncoderOptions& o, PackedSink s)
      : options(o), threads(std::max(1, o.threads)), emitter(o, std::move(s)) {
    if (threads > 1)
      for (int i = 0; i < threads; ++i) workers.emplace_back([this] { Work(); });
  }

  ~Impl() {
    {
      std::lock_guard<std::mutex> g(lock);
      stopping = true;
    }
    workReady.notify_all();
    for (std::thread& t : workers) t.join();
  }

  // ------------------------------------------------------------ input

  void Begin(bool solid) {
    entrySolid = solid && anyEntry;
    anyEntry = true;
    entryOpen = true;
    entryFirstChunk = true;
    gathering = std::make_shared<std::vector<uint8_t>>();
  }

  void Write(const uint8_t* data, size_t size) {
    while (size > 0) {
      if (gathering->size() == kChunk) {
        Submit(false);
        gathering = std::make_shared<std::vector<uint8_t>>();
        gathering->reserve(kChunk);
      }
      size_t n = std::min(size, size_t(kChunk) - gathering->size());
      gathering->insert(gathering->end(), data, data + n);
      data += n;
      size -= n;
    }
  }

  void End() {
    Submit(true);
    gathering.reset();
    entryOpen = false;
  }

  // Passes the gathered chunk on to be parsed, then codes what is ready;
  // with more bytes on their way than the threads need, waits for some.
  void Submit(bool last) {
    auto job = std::make_unique<ChunkJob>();
    job->data = gathering;
    job->entryStart = entryFirstChunk;
    job->entryEnd = last;
    job->solid = entrySolid;
    entryFirstChunk = false;
    const uint64_t n = gathering->size();
    ChunkJob* raw = job.get();
    {
      std::lock_guard<std::mutex> g(lock);
      const bool fresh = job->entryStart && !job->solid;
      if (fresh) recent.clear(), recentBytes = 0;
      if (slices.empty() || slices.back()->closed || fresh || sliceBytes >= kSliceBytes) OpenSlice();
      Slice* s = slices.back().get();
      raw->slice = s;
      s->pending.push_back(raw);
      sliceBytes += n;
      queue.push_back(std::move(job));
      heldBytes += n;
      recent.push_back(gathering);
      recentBytes += n;
      while (recent.size() > 1 && recentBytes - recent.front()->size() >= kHistory) {
        recentBytes -= recent.front()->size();
        recent.pop_front();
      }
    }
    if (threads == 1) {
      ParseInline();
    } else {
      workReady.notify_one();
    }
    Emit(false);
    for (;;) {
      {
        std::lock_guard<std::mutex> g(lock);
        if (heldBytes <= limit) break;
      }
      EmitOne();
    }
  }

  // Under the lock: a new slice after the bytes of recent.
  void OpenSlice() {
    if (!slices.empty()) {
      slices.back()->closed = true;
      Retire();
    }
    auto s = std::make_unique<Slice>();
    s->history.assign(recent.begin(), recent.end());
    s->historySkip = recentBytes > kHistory ? size_t(recentBytes - kHistory) : 0;
    slices.push_back(std::move(s));
    sliceBytes = 0;
  }

  // Under the lock: slices whose chunks are all parsed give their parser back.
  void Retire() {
    for (auto it = slices.begin(); it != slices.end();) {
      Slice& s = **it;
      if (s.closed && !s.busy && s.pending.empty()) {
        if (s.parser) idle.push_back(s.parser);
        it = slices.erase(it);
      } else {
        ++it;
      }
    }
  }

  ChunkParser* TakeParser() {
    if (!idle.empty()) {
      ChunkParser* p = idle.back();
      idle.pop_back();
      return p;
    }
    parsers.push_back(std::make_unique<ChunkParser>(options));
    return parsers.back().get();
  }

  // Parses the chunks of s that are waiting; entered and left with the
  // lock held (as lk), which is let go while parsing.
  void ParseSlice(Slice& s, std::unique_lock<std::mutex>& lk) {
    s.busy = true;
    if (!s.parser) s.parser = TakeParser();
    while (!s.pending.empty() && !stopping && MayParse(s)) {
      ChunkJob* job = s.pending.front();
      s.pending.pop_front();
      const bool first = !s.started;
      s.started = true;
      lk.unlock();
      if (first) {
        std::vector<std::pair<const uint8_t*, size_t>> history;
        size_t skip = s.historySkip;
        for (const Bytes& b : s.history) {
          history.push_back({b->data() + skip, b->size() - skip});
          skip = 0;
        }
        s.parser->Start(history);
      }
      s.parser->Parse(job->data->data(), uint32_t(job->data->size()), job->pieces);
      uint64_t tokenBytes = 0;
      for (const Piece& p : job->pieces) tokenBytes += p.tokens.capacity() * sizeof(PackedToken);
      lk.lock();
      job->tokenBytes = tokenBytes;
      heldBytes += tokenBytes;
      job->parsed = true;
      chunkParsed.notify_all();
    }
    s.busy = false;
    Retire();
  }

  void ParseInline() {
    std::unique_lock<std::mutex> lk(lock);
    for (;;) {
      Slice* s = nullptr;
      for (auto& c : slices)
        if (!c->pending.empty()) {
          s = c.get();
          break;
        }
      if (!s) return;
      ParseSlice(*s, lk);
    }
  }

  // Under the lock: whether a thread may parse the next chunk of s.  The
  // oldest slice is always parsed (the coder waits for it); the others
  // only while what the chunks on their way hold is within the bound.
  bool MayParse(const Slice& s) const { return threads == 1 || &s == slices.front().get() || heldBytes <= limit; }

  void Work() {
    std::unique_lock<std::mutex> lk(lock);
    for (;;) {
      Slice* s = nullptr;
      workReady.wait(lk, [&] {
        if (stopping) return true;
        // The oldest slice with work that no other thread has.
        for (auto& c : slices)
          if (!c->busy && !c->pending.empty() && MayParse(*c)) return (s = c.get()) != nullptr;
        return false;
      });
      if (stopping) return;
      ParseSlice(*s, lk);
      // Another slice may have waited while this one was busy.
      workReady.notify_one();
    }
  }

  // ------------------------------------------------------------ output

  // Codes the chunks at the front of the queue that are parsed; with wait,
  // all of them, waiting for each.
  void Emit(bool wait) {
    while (!queue.empty()) {
      ChunkJob* job = queue.front().get();
      {
        std::unique_lock<std::mutex> lk(lock);
        if (!job->parsed) {
          if (!wait) return;
          chunkParsed.wait(lk, [job] { return job->parsed; });
        }
      }
      CodeFront();
    }
  }

  // Codes the chunk at the front of the queue, waiting for its parse.
  void EmitOne() {
    ChunkJob* job = queue.front().get();
    {
      std::unique_lock<std::mutex> lk(lock);
      chunkParsed.wait(lk, [job] { return job->parsed; });
    }
    CodeFront();
  }

  void CodeFront() {
    std::unique_ptr<ChunkJob> job = std::move(queue.front());
    queue.pop_front();
    {
      std::lock_guard<std::mutex> g(lock);
      heldBytes -= job->data->size() + job->tokenBytes;
    }
    if (threads > 1) workReady.notify_all();
    if (job->entryStart) emitter.BeginEntry(job->solid);
    emitter.Chunk(job->data->data(), job->pieces);
    if (job->entryEnd) {
      emitter.EndEntry();
      if (entryDone) entryDone(emitter.packed);
    }
  }
};

Encoder20::Encoder20(const EncoderOptions& options, PackedSink sink)
    : impl_(std::make_unique<Impl>(options, std::move(sink))) {}
Encoder20::~Encoder20() = default;
void Encoder20::BeginEntry(bool solid) { impl_->Begin(solid); }
void Encoder20::Write(const uint8_t* data, size_t size) { impl_->Write(data, size); }
void Encoder20::EndEntry() { impl_->End(); }
void Encoder20::Poll() { impl_->Emit(false); }
void Encoder20::Flush() { impl_->Emit(true); }
void Encoder20::OnEntryDone(std::function<void(uint64_t)> done) { impl_->entryDone = std::move(done); }
uint64_t Encoder20::PackedSize() const { return impl_->emitter.packed; }
const EncoderStats& Encoder20::Stats() const { return impl_->emitter.stats; }

std::vector<uint8_t> Compress20(const uint8_t* data, size_t size, const EncoderOptions& options) {
  std::vector<uint8_t> out;
  Encoder20 encoder(options, [&out](const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); });
  encoder.BeginEntry(false);
  encoder.Write(data, size);
  encoder.EndEntry();
  encoder.Flush();
  return out;
}
