#include "kelpak/write/stream_check.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "lib/common/crc32.h"
#include "kelpak/read/archive_reader.h"

namespace kelpak {

namespace {

// Bytes are passed to the thread in batches of this size (encrypted data
// comes 16 bytes at a time), and the builder waits while more than
// kQueueLimit wait for the thread (it decodes them in a few milliseconds).
constexpr size_t kBatch = 64u << 10;
constexpr size_t kQueueLimit = 4u << 20;

struct Message {
  enum Kind { kBegin, kBytes, kEnd, kDrop } kind;
  StreamCheck::Entry entry;     // kBegin
  std::vector<uint8_t> bytes;   // kBytes
  uint32_t crc = 0;             // kEnd
};

}  // namespace

struct StreamCheck::Impl {
  // Shared with the thread, under lock.
  std::mutex lock;
  std::condition_variable ready, room;
  std::deque<Message> messages;
  size_t queued = 0;  // bytes in messages
  bool closed = false;

  // The builder's side: bytes not passed on yet.
  std::vector<uint8_t> batch;

  // The thread's side.
  ArchiveListing listing;
  std::unique_ptr<ArchiveTester> tester;
  std::vector<Result> results;
  std::vector<uint8_t> current;  // the batch being read
  size_t currentPos = 0;
  bool entryEnded = false;   // the entry being tested has no more bytes
  bool entryDropped = false;
  Result* entryResult = nullptr;
  std::thread thread;

  explicit Impl(const std::string& password) {
    TestOptions to;
    to.password = password;
    to.packedStream = [this](uint8_t* buffer, uint32_t count) { return Read(buffer, count); };
    tester = std::make_unique<ArchiveTester>(listing, std::move(to));
    thread = std::thread([this] { Run(); });
  }

  ~Impl() { Close(); }

  void Post(Message m) {
    std::unique_lock<std::mutex> lk(lock);
    room.wait(lk, [this] { return queued <= kQueueLimit; });
    queued += m.bytes.size();
    messages.push_back(std::move(m));
    ready.notify_one();
  }

  void PostBatch() {
    if (batch.empty()) return;
    Message m{Message::kBytes, {}, {}, 0};
    m.bytes.swap(batch);
    Post(std::move(m));
    batch.reserve(kBatch);
  }

  void Close() {
    if (!thread.joinable()) return;
    PostBatch();
    {
      std::lock_guard<std::mutex> g(lock);
      closed = true;
    }
    ready.notify_one();
    thread.join();
  }

  // The thread: the next message, or false once the builder has finished
  // and all are taken.
  bool Take(Message& m) {
    std::unique_lock<std::mutex> lk(lock);
    ready.wait(lk, [this] { return closed || !messages.empty(); });
    if (messages.empty()) return false;
    m = std::move(messages.front());
    messages.pop_front();
    queued -= m.bytes.size();
    room.notify_one();
    return true;
  }

  // The tester's packed bytes: the batches of the entry until its end (or
  // its drop, or the builder's finish without either).
  uint32_t Read(uint8_t* buffer, uint32_t count) {
    uint32_t total = 0;
    while (total < count && !entryEnded) {
      if (currentPos == current.size()) {
        Message m;
        if (!Take(m)) {
          entryEnded = true;
          entryResult->problem = "internal: the entry has no end";
          break;
        }
        switch (m.kind) {
          case Message::kBytes:
            current.swap(m.bytes);
            currentPos = 0;
            break;
          case Message::kEnd:
            entryEnded = true;
            entryResult->crc = m.crc;
            listing.entries.back().dataCrc = m.crc;
            break;
          case Message::kDrop:
            entryEnded = entryDropped = true;
            break;
          case Message::kBegin:
            entryEnded = true;
            entryResult->problem = "internal: an entry began inside another";
            break;
        }
        continue;
      }
      const uint32_t n = uint32_t(std::min<size_t>(count - total, current.size() - currentPos));
      std::memcpy(buffer + total, current.data() + currentPos, n);
      entryResult->packedCrc = CRC32Update(entryResult->packedCrc, buffer + total, n);
      entryResult->packedSize += n;
      currentPos += n;
      total += n;
    }
    return total;
  }

  void Run() {
    Message m;
    while (Take(m)) {
      if (m.kind == Message::kDrop) {
        // An entry that ended and then left the archive (stored instead).
        if (!results.empty()) results.pop_back();
        continue;
      }
      if (m.kind != Message::kBegin) continue;  // nothing reads bytes outside an entry
      ArchiveEntry e;
      e.name = m.entry.name;
      e.flags = m.entry.flags;
      e.unpackedSize = m.entry.size;
      e.method = m.entry.method;
      e.unpackVersion = m.entry.unpackVersion;
      e.hostSystem = m.entry.hostSystem;
      listing.entries.push_back(e);
      results.emplace_back();
      entryResult = &results.back();
      entryResult->entry = m.entry;
      entryResult->packedCrc = 0xFFFFFFFFu;
      current.clear();
      currentPos = 0;
      entryEnded = entryDropped = false;
      EntryResult r = tester->TestEntry(listing.entries.size() - 1);
      entryResult->packedCrc = ~entryResult->packedCrc;
      if (entryDropped) {
        results.pop_back();
        continue;
      }
      if (entryResult->problem.empty()) {
        entryResult->ok = r.ok;
        entryResult->problem = r.problem;
      }
    }
  }
};

StreamCheck::StreamCheck(const std::string& password) : impl_(std::make_unique<Impl>(password)) {}
StreamCheck::~StreamCheck() = default;

void StreamCheck::Begin(const Entry& entry) {
  impl_->PostBatch();
  impl_->Post({Message::kBegin, entry, {}, 0});
}

void StreamCheck::Bytes(const uint8_t* data, size_t size) {
  Impl& m = *impl_;
  m.batch.insert(m.batch.end(), data, data + size);
  if (m.batch.size() >= kBatch) m.PostBatch();
}

void StreamCheck::End(uint32_t crc) {
  impl_->PostBatch();
  impl_->Post({Message::kEnd, {}, {}, crc});
}

void StreamCheck::Drop() {
  // Bytes of the dropped entry that were not passed on yet never need be.
  impl_->batch.clear();
  impl_->Post({Message::kDrop, {}, {}, 0});
}

std::vector<StreamCheck::Result> StreamCheck::Finish() {
  impl_->Close();
  return std::move(impl_->results);
}

}  // namespace kelpak
