/*
 * Builds archives for the fault tests, runs the module once over the memory platform layer and
 * checks what the run left behind. RunInMemory configures the layer from a MemoryCase and installs
 * its volumes and the user's files and links. It runs the module, then copies the exit code,
 * message log, error-line count, pump count, the files made below the destination and the user's
 * a.txt into a MemoryResult. CheckClean judges such a result against the expected files. Text,
 * Pack and Entry supply the bytes and entries from which MakeSmallArchive and MakeSplitArchive
 * build archives, calling BuildCRCTable before any CRC is taken.
 */
#include "tests/faults/memory_run.h"

#include <cstring>

#include "lib/format/format.h"
#include "lib/common/crc32.h"
#include "kelpak/encode/encoder20.h"

namespace faults {

const ByteVector kUsersContent = {'m', 'i', 'n', 'e', '\n'};

namespace {

// Callback for ForEachNewFile: strips the destination and its backslash, so "C:\start\d\b.txt" is
// stored as "d\b.txt"; a path without that prefix keeps its full name, and a repeated name keeps
// the last data.
void Collect(const char* path, const uint8_t* data, uint32_t size, void* context) {
  auto* files = static_cast<std::map<std::string, ByteVector>*>(context);
  std::string name = path;
  std::string prefix = std::string(kDestination) + "\\";
  if (name.compare(0, prefix.size(), prefix) == 0) name = name.substr(prefix.size());
  (*files)[name] = ByteVector(data, data + size);
}

}  // namespace

bool MemoryResult::Shows(const std::string& line) const {
  // The leading "\n" lets the first log line match, and the trailing one makes only whole lines
  // match, so a last line without its '\n' is never found.
  return ("\n" + log).find("\n" + line + "\n") != std::string::npos;
}

MemoryResult RunInMemory(const MemoryCase& c) {
  memfs::RunConfig config{};
  config.removableDrive = c.removableDrive;
  config.fault = c.fault;
  config.faultParameter = c.faultParameter;
  config.cancelAtPump = c.cancelAtPump;
  // The layer gets a pointer into c.answers, which stays valid because the run ends before this
  // function returns.
  config.answers = c.answers.data();
  config.answerCount = c.answers.size();
  memfs::Reset(config);
  memfs::SetContext(c.context.c_str());
  for (size_t i = 0; i < c.volumes.size(); i++) {
    char path[64];
    // Volume 0 is the module itself; volume i after it is setup.k(i-1), so volumes[1] is setup.k00
    // and volumes[3] is setup.k02.
    if (i == 0) snprintf(path, sizeof path, "%s", memfs::kModulePath);
    else snprintf(path, sizeof path, "C:\\src\\setup.k%02u", unsigned(i - 1));
    memfs::AddFile(path, c.volumes[i].data(), c.volumes[i].size());
  }
  if (c.userFiles) {
    memfs::AddFile("C:\\start\\a.txt", kUsersContent.data(), kUsersContent.size());
    memfs::AddFile("C:\\start\\keep.txt", kUsersContent.data(), kUsersContent.size());
  }
  for (const auto& [path, data] : c.files) memfs::AddFile(path.c_str(), data.data(), data.size());
  for (const auto& [path, target] : c.links) memfs::AddLink(path.c_str(), target.c_str());
  MemoryResult r;
  r.code = memfs::RunModule();
  r.log = memfs::MessageLog();
  r.errors = memfs::ErrorLinesShown();
  r.pumps = memfs::PumpsSeen();
  memfs::ForEachNewFile(kDestination, Collect, &r.files);
  uint32_t size = 0;
  // usersFile stays empty when a.txt no longer exists after the run.
  if (const uint8_t* data = memfs::FileData("C:\\start\\a.txt", &size)) r.usersFile.assign(data, data + size);
  // Clears the context so a later run does not show this case's label.
  memfs::SetContext("");
  return r;
}

std::string CheckClean(const MemoryResult& r, const Expected& expected, bool unreported) {
  // The status tells what the report shows: 1 or 2 after an error line; 0
  // only when nothing was lost (3 when the answers ran out at a question, 2
  // for a fatal stop without a line of its own).
  if (r.errors > 0 && r.code != 1 && r.code != 2)
    return "exit code " + std::to_string(r.code) + " after " + std::to_string(r.errors) + " error lines";
  for (const auto& [name, content] : r.files) {
    auto it = expected.find(name);
    // A file that differs from its own entry may still pass if it equals any expected content, as
    // when a.txt's bytes land in renamed.txt.
    if (it != expected.end() && it->second == content) continue;
    bool whole = false;
    for (const auto& [other, data] : expected) whole |= data == content;
    if (!whole) return "left a file that is not a whole entry: " + name + " (" + std::to_string(content.size()) + " bytes)";
  }
  bool complete = true;
  for (const auto& [name, content] : expected) {
    auto it = r.files.find(name);
    complete &= it != r.files.end() && it->second == content;
  }
  // A loss must be named by an error line and by a nonzero code, unless the caller says the loss
  // goes unreported.
  if (!complete && r.errors == 0 && !unreported)
    return "lost or changed a file without an error line";
  if (!complete && r.code == 0 && !unreported) return "lost or changed a file with exit code 0";
  return "";
}

ByteVector Text(size_t size, uint32_t seed) {
  ByteVector out;
  // Multiplying the seed spreads nearby seeds apart; the same size and seed always give the same
  // bytes.
  uint32_t x = seed * 2654435761u + 1;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    char line[48];
    // Each line records the offset where it starts and a value 0–999 from the generator's high 16
    // bits.
    int n = snprintf(line, sizeof line, "line %u, value %u\n", unsigned(out.size()), unsigned(x >> 16) % 1000);
    out.insert(out.end(), line, line + n);
  }
  // Cuts to exactly size, which can split the last line.
  out.resize(size);
  return out;
}

ByteVector Pack(const ByteVector& data, uint32_t alignment) {
  EncoderOptions o;
  o.alignment = alignment;
  return Compress20(data.data(), data.size(), o);
}

FileEntry Entry(const std::string& name, uint8_t method) {
  FileEntry e;
  e.name = name;
  e.method = method;
  return e;
}

SmallArchive MakeSmallArchive(bool withPrefix) {
  BuildCRCTable();
  SmallArchive a;
  if (withPrefix) a.writer.AddPrefix(Text(64, 99));
  CommentBlock comment = CommentBlock::Stored("Title=Faults\r\nText=hello\r\n");
  a.writer.BeginArchive({}, &comment);
  a.expected["a.txt"] = Text(40, 1);
  a.writer.AddStored(Entry("a.txt"), a.expected["a.txt"]);
  a.expected["p.txt"] = Text(2000, 2);
  // Method '3' with the unpacked size 2000 and the CRC of the unpacked text.
  a.writer.AddPacked(Entry("p.txt", '3'), Pack(a.expected["p.txt"]), 2000, Crc32Of(a.expected["p.txt"]));
  a.writer.AddDirectory(Entry("d"));
  a.expected["d\\b.txt"] = Text(12, 3);
  a.writer.AddStored(Entry("d\\b.txt"), a.expected["d\\b.txt"]);
  a.expected["s.txt"] = Text(20, 4);
  a.writer.AddStored(Entry("s.txt"), a.expected["s.txt"], "pw");
  // Extract, then the password (length, characters).
  a.answers = {0, 2, 'p', 'w'};
  return a;
}

std::vector<ByteVector> SplitArchive::Volumes() const {
  std::vector<ByteVector> v;
  for (const auto& w : writers) v.push_back(w.bytes());
  return v;
}

SplitArchive MakeSplitArchive() {
  BuildCRCTable();
  SplitArchive a;
  ByteVector big = Text(3000, 20);
  ByteVector packedData = Text(9000, 21);
  ByteVector packed = Pack(packedData);
  a.expected["first.txt"] = Text(200, 22);
  a.expected["big.txt"] = big;
  a.expected["packed.txt"] = packedData;
  a.expected["last.txt"] = Text(100, 23);
  // Writes bytes [from, to) of whole as one part; every part declares the whole entry's unpacked
  // size.
  auto part = [&](ArchiveWriter& w, const std::string& name, const ByteVector& whole, uint32_t unpacked, uint32_t crc,
                  uint8_t method, uint16_t flags, size_t from, size_t to) {
    FileEntry e = Entry(name, method);
    e.flags = flags;
    e.unpackedSize = unpacked;
    ByteVector piece(whole.begin() + from, whole.begin() + to);
    // A part that continues carries the CRC of its own packed bytes.
    e.dataCrc = (flags & FILE_TO_NEXT) ? Crc32Of(piece) : crc;
    w.AddFileBlock(e, piece);
  };
  // Four writers: writers[0] becomes the module file with a prefix, writers 1 to 3 become
  // setup.k00 to setup.k02.
  a.writers.resize(4);
  a.writers[0].AddPrefix(Text(100, 24));
  for (auto& w : a.writers) w.BeginArchive();
  a.writers[0].AddStored(Entry("first.txt"), a.expected["first.txt"]);
  uint32_t bigCrc = Crc32Of(big);
  part(a.writers[0], "big.txt", big, 3000, bigCrc, '0', FILE_TO_NEXT, 0, 1000);
  part(a.writers[1], "big.txt", big, 3000, bigCrc, '0', FILE_FROM_PREVIOUS | FILE_TO_NEXT, 1000, 2000);
  part(a.writers[2], "big.txt", big, 3000, bigCrc, '0', FILE_FROM_PREVIOUS, 2000, 3000);
  // The packed stream is split at half its compressed length, not at half of the 9000 text bytes.
  size_t half = packed.size() / 2;
  uint32_t packedCrc = Crc32Of(packedData);
  part(a.writers[2], "packed.txt", packed, 9000, packedCrc, '3', FILE_TO_NEXT, 0, half);
  part(a.writers[3], "packed.txt", packed, 9000, packedCrc, '3', FILE_FROM_PREVIOUS, half, packed.size());
  a.writers[3].AddStored(Entry("last.txt"), a.expected["last.txt"]);
  return a;
}

}  // namespace faults
