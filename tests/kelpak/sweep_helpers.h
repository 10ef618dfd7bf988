// What the volume tests share: a source of bytes in memory, a small tree
// with and without data, its build with given volumes, and its check with
// the archiver's reader.
#pragma once
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "lib/format/format.h"
#include "kelpak/write/archive_builder.h"
#include "kelpak/read/archive_reader.h"

#include "kp.h"

using namespace kelpak;

namespace sweep {

class StringSource : public EntrySource {
 public:
  explicit StringSource(std::string data) : data_(std::move(data)) {}
  long Read(uint8_t* buffer, size_t size) override {
    size_t n = std::min(size, data_.size() - pos_);
    memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return long(n);
  }
  bool Rewind() override {
    pos_ = 0;
    return true;
  }
  std::string error() const override { return ""; }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// Gives the first part of its data, then fails as a vanished or unreadable
// file does.
class FailingSource : public EntrySource {
 public:
  FailingSource(std::string data, size_t failAt) : data_(std::move(data)), failAt_(failAt) {}
  long Read(uint8_t* buffer, size_t size) override {
    if (pos_ >= failAt_) return -1;
    size_t n = std::min({size, failAt_ - pos_, size_t(100)});
    memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return long(n);
  }
  bool Rewind() override { return false; }
  std::string error() const override { return "Input/output error"; }

 private:
  std::string data_;
  size_t failAt_;
  size_t pos_ = 0;
};

struct Item {
  std::string name;  // archive name, '\' separators
  bool dir;
  std::string data;
};

// A folder, entries with and without data, one that packs well and one
// that hardly does.
inline std::vector<Item> Tree() {
  return {
      {"d", true, ""},
      {"d\\a.txt", false, kp::Pseudo(160, 1)},
      {"d\\empty", false, ""},
      {"d\\sub", true, ""},
      {"d\\b.bin", false, kp::Pseudo(260, 2) + std::string("\x01\xFE\x77\x10", 4)},
      {"c.txt", false, std::string(90, 'c') + kp::Pseudo(40, 3)},
  };
}

struct Mode {
  const char* label;
  int level;
  bool solid;
  std::string password;
};

// Builds the tree into dir/a.kel with volumes of size bytes, read back
// before it is put in place; the error when the builder refuses.  adjust
// may change the options last.
inline std::string Build(const std::string& dir, const Mode& mode, uint64_t size,
                         const std::function<void(BuilderOptions&)>& adjust = {}) {
  BuilderOptions o;
  o.firstVolume = dir + "/a.kel";
  o.volumeSize = size;
  o.level = mode.level;
  o.solid = mode.solid;
  o.password = mode.password;
  o.verify = true;
  if (adjust) adjust(o);
  ArchiveBuilder b(o);
  if (!b.Begin()) return b.error();
  for (const Item& it : Tree()) {
    EntryPlan s;
    s.name = it.name;
    s.shown = it.name;
    s.isDirectory = it.dir;
    s.size = it.data.size();
    s.dosTime = 0x5A210000 | 6 << 11;
    s.attributes = it.dir ? 0x10 : 0x20;
    StringSource src(it.data);
    if (b.AddEntry(s, &src) != ArchiveBuilder::Result::Ok) return b.error();
  }
  if (!b.Finish()) return b.error();
  return "";
}

// Unpacks every entry with the archiver's reader; the problems, or "".
inline std::string TestWithReader(const std::string& first, const std::string& password, std::map<std::string, std::string>& out) {
  ArchiveListing listing = ReadArchive(first);
  std::string problems;
  for (const std::string& p : listing.problems) problems += p + "\n";
  TestOptions to;
  to.password = password;
  to.output = [&](const ArchiveEntry& e, const uint8_t* d, size_t n) { out[e.name].append(reinterpret_cast<const char*>(d), n); };
  ArchiveTester tester(listing, to);
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    EntryResult r = tester.TestEntry(i);
    if (!r.ok) problems += r.problem + "\n";
  }
  return problems;
}

}  // namespace sweep
