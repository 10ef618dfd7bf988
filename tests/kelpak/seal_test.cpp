// Seals: kelpak seals every volume it writes (each one's length and sum,
// the archive's id, what the archive holds), and its reader, l, t and x
// refuse a sealed archive that is changed, cut short, missing a volume or
// mixing in another's before anything is created.  Archives without a seal
// (made before seals, or by other tools) read as they did, but that every
// block's header check is tested whatever its kind.
#include <gtest/gtest.h>
#include <unistd.h>

#include "kelpak/names/volume_names.h"
#include "kelpak/write/writer.h"
#include "lib/format/seal.h"
#include "sweep_helpers.h"

using namespace sweep;

namespace {

const std::string kTag("KelSeal\x01", 8);

// The seal of a volume, found from its bytes alone: the first marker whose
// main header follows, then the main header's span.
struct FoundSeal {
  size_t marker = 0;
  size_t at = 0;
  SealRead read = SEAL_ABSENT;
  SealFacts facts{};
};

FoundSeal SealIn(const std::string& volume) {
  FoundSeal s;
  s.marker = volume.find(std::string(reinterpret_cast<const char*>(kMarker), kMarkerSize));
  if (s.marker == std::string::npos || s.marker + 20 > volume.size()) {
    ADD_FAILURE() << "no archive in " << volume.size() << " bytes";
    return s;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(volume.data());
  s.at = s.marker + kMarkerSize + Get16(bytes + s.marker + kMarkerSize + MainField::headerSize);
  if (s.at < volume.size()) s.read = DecodeSeal(bytes + s.at, uint32_t(volume.size() - s.at), &s.facts);
  return s;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

uint32_t Crc(const std::string& bytes) { return Crc32Of(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); }

// The volumes of an archive in order, by the volume naming rule.
std::vector<std::string> VolumeFiles(const std::string& first) {
  std::vector<std::string> files;
  for (std::string name = first; !name.empty() && kp::Exists(name); name = NextVolumeName(name)) files.push_back(name);
  return files;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// A count of bytes as the damage lines write it: 1,234,567.
std::string Grouped(uint64_t n) {
  std::string text = std::to_string(n);
  for (int i = int(text.size()) - 3; i > 0; i -= 3) text.insert(size_t(i), ",");
  return text;
}

// What l, t and x say of a sealed archive that is damaged as a whole: the
// same one line first, status 1, and x creates nothing, not even its
// destination.
void ExpectRefused(const std::string& dir, const std::string& archive, const std::string& line) {
  kp::RunResult x = kp::Kelpak({"x", "-y", "-o", "out", archive}, dir);
  EXPECT_EQ(x.code, 1) << x.out << x.err;
  EXPECT_EQ(x.err, "kelpak: " + line + "\n");
  EXPECT_EQ(x.out, "");
  EXPECT_FALSE(kp::Exists(dir + "/out"));
  kp::RunResult t = kp::Kelpak({"t", archive}, dir);
  EXPECT_EQ(t.code, 1) << t.out << t.err;
  EXPECT_EQ(FirstLine(t.err), "kelpak: " + line);
  EXPECT_NE(t.out.find("the archive is damaged: download it again"), std::string::npos) << t.out;
  kp::RunResult l = kp::Kelpak({"l", archive}, dir);
  EXPECT_EQ(l.code, 1) << l.out << l.err;
  EXPECT_EQ(FirstLine(l.err), "kelpak: " + line);
}

// Every volume the builder writes carries a seal right after its main
// header and comment, with its own length and sum (the module before the
// first marker left out, the seal's own bytes left out of the sum), the id
// of all of them, and the entries, unpacked bytes and encryption of the
// whole archive; the seals are the same for any number of threads.
TEST(Seal, EachVolumeSaysWhatTheArchiveHolds) {
  const struct {
    Mode mode;
    uint64_t volumeSize;
    size_t prefix;  // bytes of a module before the marker
    bool comment;
  } cases[] = {
      {{"packed", 3, false, ""}, 0, 0, false},
      {{"solid with a comment", 2, true, ""}, 0, 0, true},
      {{"stored, encrypted", 0, false, "pw"}, 0, 0, false},
      {{"module and comment", 3, true, ""}, 0, 3000, true},
      {{"volumes, stored", 0, false, ""}, 300, 0, false},
      {{"volumes, solid, encrypted, module and comment", 4, true, "pw"}, 500, 200, true},
  };
  size_t entries = 0, unpacked = 0;
  for (const Item& it : Tree()) ++entries, unpacked += it.data.size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode.label);
    std::vector<std::string> built[2];
    for (int threads : {1, 2}) {
      kp::TempDir tmp;
      ASSERT_EQ(Build(tmp.path(), c.mode, c.volumeSize,
                      [&](BuilderOptions& o) {
                        o.prefix.assign(c.prefix, 'M');
                        if (c.comment) o.comment = "Title=Sealed\r\n";
                        o.threads = threads;
                      }),
                "");
      const std::vector<std::string> files = VolumeFiles(tmp / "a.kel");
      ASSERT_EQ(files.size() > 1, c.volumeSize != 0);
      std::string records;  // each volume's length and sum, for the id
      std::vector<FoundSeal> seals;
      for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        const std::string bytes = kp::ReadFile(files[i]);
        built[threads - 1].push_back(bytes);
        const FoundSeal s = SealIn(bytes);
        ASSERT_EQ(s.read, SEAL_GOOD);
        EXPECT_EQ(s.marker, i == 0 ? c.prefix : 0);
        EXPECT_EQ(Count(bytes, kTag), 1u);
        EXPECT_EQ(s.facts.volume, i);
        EXPECT_EQ(s.facts.volumes, files.size());
        EXPECT_EQ(s.facts.entries, entries);
        EXPECT_EQ(s.facts.unpacked, unpacked);
        EXPECT_EQ(s.facts.sealFlags, c.mode.password.empty() ? 0u : SEAL_ENCRYPTED);
        EXPECT_EQ(s.facts.length, bytes.size() - s.marker);
        EXPECT_EQ(s.facts.sum, Crc(bytes.substr(s.marker, s.at - s.marker) + bytes.substr(s.at + kSealBlockSize)));
        std::string record(12, '\0');
        for (int k = 0; k < 8; ++k) record[k] = char(s.facts.length >> (8 * k));
        for (int k = 0; k < 4; ++k) record[8 + k] = char(s.facts.sum >> (8 * k));
        records += record;
        seals.push_back(s);
      }
      for (const FoundSeal& s : seals) EXPECT_EQ(s.facts.archiveId, Crc(records));
      const ArchiveListing listing = ReadArchive(tmp / "a.kel");
      EXPECT_TRUE(listing.sealed);
      EXPECT_EQ(listing.damaged, "");
      EXPECT_TRUE(listing.problems.empty()) << listing.problems.front();
      EXPECT_EQ(listing.volumes.size(), files.size());
      std::map<std::string, std::string> out;
      EXPECT_EQ(TestWithReader(tmp / "a.kel", c.mode.password, out), "");
    }
    EXPECT_EQ(built[0], built[1]);
  }
}

// Everything kelpak writes is sealed, one seal to a volume: a new archive,
// an installer, volumes, an archive added to (its old seal is not carried
// over with its blocks), a new comment given to it, an installer appended
// to.  The seal counts the entries kept with the new ones.
TEST(Seal, EveryArchiveKelpakWritesIsSealedOnce) {
  kp::TempDir tmp;
  kp::MakeDirs(tmp / "in/sub");
  kp::WriteFile(tmp / "in/a.txt", kp::Pseudo(5000, 1));
  kp::WriteFile(tmp / "in/sub/b.txt", kp::Pseudo(7000, 2));
  kp::WriteFile(tmp / "more.txt", "more");
  kp::WriteFile(tmp / "c1.txt", "Title=one\n");
  kp::WriteFile(tmp / "c2.txt", "Title=two, longer\n");
  const struct {
    std::vector<std::string> args;
    const char* archive;
  } runs[] = {
      {{"a", "plain.kel", "in"}, "plain.kel"},
      {{"a", "plain.kel", "more.txt"}, "plain.kel"},
      {{"a", "-z", "c1.txt", "plain.kel", "in/a.txt"}, "plain.kel"},  // a new comment
      {{"a", "-z", "c2.txt", "plain.kel", "more.txt"}, "plain.kel"},  // and an entry replaced
      {{"a", "-v", "4000", "-m0", "split.kel", "in"}, "split.kel"},
      {{"a", "--sfx=linux", "-z", "c1.txt", "setup.run", "in"}, "setup.run"},
      {{"a", "--sfx=linux", "--no-solid", "open.run", "in"}, "open.run"},
      {{"a", "--append", "open.run", "more.txt"}, "open.run"},
  };
  for (const auto& run : runs) {
    std::string shown;
    for (const std::string& a : run.args) shown += a + " ";
    SCOPED_TRACE(shown);
    kp::RunResult r = kp::Kelpak(run.args, tmp.path());
    if (r.code == 2 && r.err.find("module") != std::string::npos) GTEST_SKIP() << r.err;
    ASSERT_EQ(r.code, 0) << r.err;
    const ArchiveListing listing = ReadArchive(tmp / run.archive);
    EXPECT_TRUE(listing.sealed);
    EXPECT_EQ(listing.damaged, "");
    EXPECT_TRUE(listing.problems.empty()) << listing.problems.front();
    uint64_t unpacked = 0;
    for (const ArchiveEntry& e : listing.entries) unpacked += e.isDirectory() ? 0 : e.unpackedSize;
    for (const VolumeInfo& v : listing.volumes) {
      // In the archive: the module before it holds the tag as a constant.
      const std::string bytes = kp::ReadFile(v.path).substr(size_t(v.archiveStart));
      EXPECT_EQ(Count(bytes, kTag), 1u) << v.path;
      ASSERT_EQ(v.seal, SEAL_GOOD) << v.path;
      EXPECT_EQ(v.sealFacts.entries, listing.entries.size());
      EXPECT_EQ(v.sealFacts.unpacked, unpacked);
      EXPECT_EQ(v.sealFacts.volumes, listing.volumes.size());
    }
  }
  EXPECT_EQ(ReadArchive(tmp / "plain.kel").comment.text, "Title=two, longer\n");
  // in, in\a.txt, in\sub, in\sub\b.txt, a.txt, more.txt (replaced at the last run)
  EXPECT_EQ(ReadArchive(tmp / "plain.kel").entries.size(), 6u);
  // An archive made before seals gets one when it is added to.
  kp::WriteFile(tmp / "old.kel", kp::WithoutSeal(kp::ReadFile(tmp / "plain.kel")));
  ASSERT_FALSE(ReadArchive(tmp / "old.kel").sealed);
  ASSERT_EQ(kp::Kelpak({"a", "old.kel", "c1.txt"}, tmp.path()).code, 0);
  const ArchiveListing old = ReadArchive(tmp / "old.kel");
  EXPECT_TRUE(old.sealed);
  EXPECT_TRUE(old.problems.empty()) << old.problems.front();
  EXPECT_EQ(old.volumes.front().sealFacts.entries, 7u);
  EXPECT_EQ(Count(kp::ReadFile(tmp / "old.kel"), kTag), 1u);
  kp::RunResult l = kp::Kelpak({"l", "setup.run"}, tmp.path());
  EXPECT_NE(FirstLine(l.out).find(", sealed"), std::string::npos) << l.out;
}

// A small installer (a script, five files) damaged in every way a download
// or a disk damages it: one bit of each byte of a file header (kind, flags,
// sizes, CRC, time, name, attributes), the comment, the seal, the last
// entry's data; cut at every entry boundary, inside the comment and inside
// the seal.  The reader says it is damaged, and l, t and x refuse it with
// one line, x creating nothing.  Without its seal the same header damage is
// still found by the header checks: t fails.
TEST(Seal, EveryDamageOfASmallInstallerIsRefusedBeforeAnythingIsCreated) {
  kp::TempDir tmp;
  kp::MakeDirs(tmp / "src");
  const char* names[] = {"readme.txt", "app.bin", "setup.sh", "data.dat", "last.txt"};
  for (int i = 0; i < 5; ++i) kp::WriteFile(tmp / "src" + "/" + names[i], kp::Pseudo(2000 + 1500 * i, 40 + i));
  kp::WriteFile(tmp / "script.txt", "Title=Five files\nSetup=setup.sh\n");
  std::vector<std::string> args = {"a", "--sfx=linux", "-z", "../script.txt", "../setup.run"};
  args.insert(args.end(), std::begin(names), std::end(names));
  kp::RunResult made = kp::Kelpak(args, tmp / "src");
  if (made.code == 2 && made.err.find("module") != std::string::npos) GTEST_SKIP() << made.err;
  ASSERT_EQ(made.code, 0) << made.err;
  const std::string good = kp::ReadFile(tmp / "setup.run");
  const ArchiveListing listing = ReadArchive(tmp / "setup.run");
  ASSERT_EQ(listing.entries.size(), 5u);
  ASSERT_TRUE(listing.comment.present);
  const VolumeInfo& v = listing.volumes.front();
  const size_t third = size_t(listing.entries[2].parts[0].blockStart);
  const size_t headerSize = kFileHeaderSize + listing.entries[2].name.size();
  const size_t comment = size_t(v.archiveStart) + kMarkerSize + kMainHeaderSize;
  const size_t seal = size_t(v.firstBlock);
  const EntryPart& last = listing.entries[4].parts[0];

  struct Case {
    std::string label;
    size_t at;       // the byte changed
    uint8_t flip;    // its bits flipped; 0: the file is cut at `at` instead
    std::string why; // what the damage line says
  };
  const std::string changed = "its bytes are not those sealed";
  std::vector<Case> cases;
  for (size_t k = 0; k < headerSize; ++k)
    cases.push_back({"header byte " + std::to_string(k), third + k, uint8_t(1 << (k % 8)), changed});
  for (uint8_t kind : {0x75, 0x34, 0x70, 0x77})  // the file header's kind byte as another kind
    cases.push_back({"kind " + std::to_string(kind), third + FileField::kind, uint8_t(KIND_FILE ^ kind), changed});
  cases.push_back({"comment header", comment + CommentField::textCrc, 0x10, changed});
  cases.push_back({"comment text", comment + kCommentHeaderSize + 5, 0x02, changed});
  cases.push_back({"seal", seal + SealField::sum, 0x01, "its seal is broken"});
  cases.push_back({"last data byte", size_t(last.dataStart + last.packedSize - 1), 0x80, changed});
  const auto cut = [&](size_t at) { return "cut short: " + Grouped(at) + " of " + Grouped(good.size()) + " bytes"; };
  for (const ArchiveEntry& e : listing.entries) {
    const size_t at = size_t(e.parts[0].blockStart);
    cases.push_back({"cut before " + e.name, at, 0, cut(at)});
  }
  cases.push_back({"cut before the last byte", good.size() - 1, 0, cut(good.size() - 1)});
  // Too little is left to tell a seal: what is left holds no entry.
  cases.push_back({"cut inside the comment", comment + 9, 0, "it holds no entry"});
  cases.push_back({"cut inside the seal's tag", seal + 10, 0, "it holds no entry"});
  cases.push_back({"cut inside the seal", seal + 30, 0, "its seal is broken"});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    kp::TempDir dir;
    std::string bytes = good;
    if (c.flip) bytes[c.at] = char(bytes[c.at] ^ c.flip);
    else bytes.resize(c.at);
    kp::WriteFile(dir / "setup.run", bytes);
    const std::string line = "setup.run is damaged (" + c.why + "): download it again";
    const ArchiveListing damaged = ReadArchive(dir / "setup.run");
    EXPECT_EQ(damaged.damaged, dir / line);
    ASSERT_FALSE(damaged.problems.empty());
    EXPECT_EQ(damaged.problems.front(), damaged.damaged);
    ExpectRefused(dir.path(), "setup.run", line);
  }

  // The same header damage in the archive without its seal: every block's
  // check is tested, so no damaged byte passes, the kind byte included.
  const std::string unsealed = kp::WithoutSeal(good);
  for (const Case& c : cases) {
    if (!c.flip || c.at < third || c.at >= third + headerSize) continue;
    SCOPED_TRACE(c.label + ", without a seal");
    kp::TempDir dir;
    std::string bytes = unsealed;
    const size_t at = c.at - kSealBlockSize;
    bytes[at] = char(bytes[at] ^ c.flip);
    kp::WriteFile(dir / "old.run", bytes);
    const ArchiveListing damaged = ReadArchive(dir / "old.run");
    EXPECT_FALSE(damaged.sealed);
    ASSERT_FALSE(damaged.problems.empty());
    if (at == third - kSealBlockSize + FileField::kind)
      EXPECT_NE(damaged.problems.front().find("its header check fails"), std::string::npos) << damaged.problems.front();
    kp::RunResult t = kp::Kelpak({"t", "old.run"}, dir.path());
    EXPECT_EQ(t.code, 1) << t.out << t.err;
  }
}

// The volumes of a sealed archive must all be there, in their order, and
// be the archive's own: a volume missing is named by its file name, one in
// the place of another, one of another archive and one cut short are
// named damaged; x creates nothing.
TEST(Seal, VolumesMissingSwappedOrForeignAreRefused) {
  kp::TempDir tmp;
  kp::MakeDirs(tmp / "a");
  kp::MakeDirs(tmp / "b");
  for (const char* side : {"a", "b"})
    for (int i = 0; i < 3; ++i)
      kp::WriteFile(tmp / side + "/f" + std::to_string(i), kp::Pseudo(3000, uint32_t(side[0] * 10 + i)));
  for (const char* side : {"a", "b"}) {
    kp::RunResult r = kp::Kelpak({"a", "-m0", "-v", "3500", std::string(side) + ".kel", side}, tmp.path());
    ASSERT_EQ(r.code, 0) << r.err;
  }
  ASSERT_EQ(VolumeFiles(tmp / "a.kel").size(), 3u);
  ASSERT_EQ(VolumeFiles(tmp / "b.kel").size(), 3u);
  const struct {
    const char* label;
    std::function<void(const std::string& dir)> change;
    const char* line;
  } cases[] = {
      {"the last volume missing", [](const std::string& d) { unlink((d + "/a.k01").c_str()); },
       "a.k01 is missing (volume 3 of 3 of a.kel): download it again"},
      {"a volume in the middle missing", [](const std::string& d) { unlink((d + "/a.k00").c_str()); },
       "a.k00 is missing (volume 2 of 3 of a.kel): download it again"},
      {"two volumes swapped",
       [](const std::string& d) {
         rename((d + "/a.k00").c_str(), (d + "/swap").c_str());
         rename((d + "/a.k01").c_str(), (d + "/a.k00").c_str());
         rename((d + "/swap").c_str(), (d + "/a.k01").c_str());
       },
       "a.k00 is damaged (it is volume 3 of 3, in the place of volume 2): download it again"},
      {"a volume of another archive",
       [](const std::string& d) { kp::WriteFile(d + "/a.k00", kp::ReadFile(d + "/b.k00")); },
       "a.k00 is damaged (it is not a volume of a.kel, but of another archive): download it again"},
      {"a volume cut short",
       [](const std::string& d) {
         const std::string k00 = kp::ReadFile(d + "/a.k00");
         kp::WriteFile(d + "/a.k00", k00.substr(0, 1000));
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    kp::TempDir dir;
    for (const char* v : {"a.kel", "a.k00", "a.k01", "b.kel", "b.k00", "b.k01"})
      kp::WriteFile(dir / v, kp::ReadFile(tmp / v));
    c.change(dir.path());
    const std::string line = c.line ? c.line
                                     : "a.k00 is damaged (cut short: 1,000 of " +
                                           Grouped(kp::ReadFile(tmp / "a.k00").size()) + " bytes): download it again";
    EXPECT_EQ(ReadArchive(dir / "a.kel").damaged, dir / line);
    ExpectRefused(dir.path(), "a.kel", line);
  }
}

// What an archive without a seal (made by the test writer, as by another
// tool) gets: read as before when whole, with blocks of other kinds stepped
// over when their checks hold; a block of any kind whose check fails, a
// comment the main header announces but that is not there, and an archive
// without an entry are damage.
TEST(Seal, ArchivesWithoutASealReadAsBeforeButEveryBlockIsChecked) {
  auto archive = [](const std::function<void(ArchiveWriter&)>& make) {
    ArchiveWriter w;
    make(w);
    return std::string(w.bytes().begin(), w.bytes().end());
  };
  FileEntry e;
  e.name = "a.txt";
  const ByteVector data = {'d', 'a', 't', 'a'};
  BlockInfo sub, file;
  const std::string whole = archive([&](ArchiveWriter& w) {
    w.BeginArchive();
    sub = w.AddSubBlock({1, 2, 3}, {9, 9});
    w.AddBlock(0x7A, 0, {4}, {5, 6});
    file = w.AddStored(e, data);
    FileEntry other = e;
    other.name = "b.txt";
    w.AddStored(other, data);
  });
  const struct {
    const char* label;
    std::string bytes;
    const char* problem;  // the first problem, "" for none
  } cases[] = {
      {"whole", whole, ""},
      {"a sub-block's header damaged",
       [&] { std::string b = whole; b[sub.start + 11] ^= 1; return b; }(), "its header check fails"},
      {"a file header's kind damaged",
       [&] { std::string b = whole; b[file.start + FileField::kind] = 0x70; return b; }(), "(kind 0x70, its header check fails)"},
      {"a comment announced, none there",
       archive([&](ArchiveWriter& w) {
         MainOptions mo;
         mo.extraFlags = MAIN_HAS_COMMENT;
         w.BeginArchive(mo);
         w.AddStored(e, data);
       }),
       "announces a comment that is not there"},
      {"no entry", archive([](ArchiveWriter& w) { w.BeginArchive(); }), "is damaged (it holds no entry): download it again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    kp::TempDir tmp;
    kp::WriteFile(tmp / "old.kel", c.bytes);
    const ArchiveListing listing = ReadArchive(tmp / "old.kel");
    EXPECT_FALSE(listing.sealed);
    kp::RunResult t = kp::Kelpak({"t", "old.kel"}, tmp.path());
    if (*c.problem == 0) {
      EXPECT_TRUE(listing.problems.empty()) << listing.problems.front();
      EXPECT_EQ(t.code, 0) << t.out << t.err;
      continue;
    }
    ASSERT_FALSE(listing.problems.empty());
    EXPECT_NE(listing.problems.front().find(c.problem), std::string::npos) << listing.problems.front();
    EXPECT_EQ(t.code, 1) << t.out << t.err;
    kp::RunResult l = kp::Kelpak({"l", "old.kel"}, tmp.path());
    EXPECT_EQ(l.code, 1) << l.out << l.err;
  }
  // Nothing to extract is damage as a whole: x creates nothing.
  kp::TempDir tmp;
  kp::WriteFile(tmp / "empty.kel", cases[4].bytes);
  ExpectRefused(tmp.path(), "empty.kel", "empty.kel is damaged (it holds no entry): download it again");
}

// The test writer seals when asked, as kelpak does: volumes of one archive
// read back clean (a split entry counted once), a byte changed after the
// seal is damage, and bytes after a volume's sealed end are not (the seal
// asks for a volume at least as long as it says), though the walk still
// names them.
TEST(Seal, TheTestWriterSealsOnRequest) {
  const ByteVector whole = {'o', 'n', 'e', ' ', 't', 'w', 'o', ' ', 't', 'h', 'r', 'e', 'e'};
  const ByteVector first(whole.begin(), whole.begin() + 5), rest(whole.begin() + 5, whole.end());
  MainOptions mo;
  mo.sealed = true;
  ArchiveWriter v0, v1;
  const CommentBlock comment = CommentBlock::Stored("Title=written\n");
  v0.BeginArchive(mo, &comment);
  FileEntry e;
  e.name = "small.txt";
  v0.AddStored(e, {'s'}, "pw");
  e.name = "split.txt";
  e.flags = FILE_TO_NEXT;
  e.unpackedSize = uint32_t(whole.size());
  e.dataCrc = Crc32Of(first);
  v0.AddFileBlock(e, first);
  v1.BeginArchive(mo);
  e.flags = FILE_FROM_PREVIOUS;
  e.dataCrc = Crc32Of(whole);
  v1.AddFileBlock(e, rest);
  ArchiveWriter::SealVolumes({&v0, &v1});

  kp::TempDir tmp;
  auto save = [&](const ByteVector& a, const ByteVector& b) {
    kp::WriteFile(tmp / "w.kel", std::string(a.begin(), a.end()));
    kp::WriteFile(tmp / "w.k00", std::string(b.begin(), b.end()));
    return ReadArchive(tmp / "w.kel");
  };
  ArchiveListing listing = save(v0.bytes(), v1.bytes());
  EXPECT_TRUE(listing.sealed);
  EXPECT_TRUE(listing.problems.empty()) << listing.problems.front();
  ASSERT_EQ(listing.volumes.size(), 2u);
  EXPECT_EQ(listing.volumes[1].sealFacts.entries, 2u);
  EXPECT_EQ(listing.volumes[1].sealFacts.unpacked, 1 + whole.size());
  EXPECT_EQ(listing.volumes[0].sealFacts.sealFlags, SEAL_ENCRYPTED);
  std::map<std::string, std::string> out;
  EXPECT_EQ(TestWithReader(tmp / "w.kel", "pw", out), "");
  EXPECT_EQ(out["split.txt"], "one two three");

  ByteVector changed = v1.bytes();
  changed.back() ^= 4;
  listing = save(v0.bytes(), changed);
  EXPECT_EQ(listing.damaged, tmp / "w.k00 is damaged (its bytes are not those sealed): download it again");

  ByteVector longer = v1.bytes();
  longer.insert(longer.end(), {0, 0, 0});
  listing = save(v0.bytes(), longer);
  EXPECT_EQ(listing.damaged, "");
  ASSERT_EQ(listing.problems.size(), 1u);
  EXPECT_NE(listing.problems.front().find("3 stray bytes at the end"), std::string::npos) << listing.problems.front();
  // Anything else after the sealed end is not a signing tool's padding.
  for (ByteVector tail : {ByteVector{0, 0, 1}, ByteVector(8, 0)}) {
    longer = v1.bytes();
    longer.insert(longer.end(), tail.begin(), tail.end());
    listing = save(v0.bytes(), longer);
    EXPECT_NE(listing.damaged.find("bytes follow its sealed end"), std::string::npos) << listing.damaged;
  }
}

// A minimal PE image: the headers the certificate rule reads, no section.
std::vector<uint8_t> FakeProgram() {
  std::vector<uint8_t> pe(0x200, 0);
  pe[0] = 'M', pe[1] = 'Z';
  Put32(&pe[0x3C], 0x40);
  Put32(&pe[0x40], 0x00004550);       // "PE\0\0"
  Put16(&pe[0x44 + 16], 224);         // the optional header's size
  Put16(&pe[0x58], 0x10B);            // PE32
  Put32(&pe[0x58 + 92], 16);          // data directory entries
  return pe;
}

// A signed Windows installer is read up to its certificate table: the
// seal finds the installer whole when the table follows the archive (it
// ends on 8 bytes for it), and cut short when a table named inside the
// archive ends the bytes read there.
TEST(Seal, ASignedInstallerIsSealedUpToItsCertificateTable) {
  kp::TempDir tmp;
  ASSERT_EQ(Build(tmp.path(), {"solid", 3, true, ""}, 0,
                  [](BuilderOptions& o) {
                    o.prefix = FakeProgram();
                    o.alignEnd = true;
                  }),
            "");
  const std::string unsigned_ = kp::ReadFile(tmp / "a.kel");
  ASSERT_EQ(unsigned_.size() % 8, 0u);
  const size_t entry = 0x58 + 96 + 4 * 8;  // the certificate table's entry
  auto sign = [&](uint32_t offset, uint32_t size) {
    std::string bytes = unsigned_ + std::string(16, 'C');
    for (int k = 0; k < 4; ++k) {
      bytes[entry + k] = char(offset >> (8 * k));
      bytes[entry + 4 + k] = char(size >> (8 * k));
    }
    kp::WriteFile(tmp / "signed.exe", bytes);
    return ReadArchive(tmp / "signed.exe");
  };
  ArchiveListing listing = sign(uint32_t(unsigned_.size()), 16);
  EXPECT_TRUE(listing.sealed);
  EXPECT_EQ(listing.volumes.front().fileSize, int64_t(unsigned_.size()));
  EXPECT_TRUE(listing.problems.empty()) << listing.problems.front();
  const uint32_t inside = uint32_t(unsigned_.size() - 64);
  listing = sign(inside, uint32_t(unsigned_.size()) + 16 - inside);
  EXPECT_EQ(listing.damaged, tmp / "signed.exe is damaged (cut short: " + Grouped(inside) + " of " +
                                 Grouped(unsigned_.size()) + " bytes): download it again");
}

// The first entry that fails is named, the others counted in one line: a
// solid archive with one damaged byte in its first file (without a seal,
// so that its entries are decoded) fails the files after it, which reach
// back into it.
TEST(Seal, OneDamagedByteIsReportedOnceWithTheCount) {
  kp::TempDir tmp;
  kp::MakeDirs(tmp / "in");
  // Alike, so that each entry's matches reach back into the ones before.
  for (int i = 0; i < 8; ++i) kp::WriteFile(tmp / "in/f" + std::to_string(i), kp::Pseudo(20000, 70) + std::to_string(i));
  ASSERT_EQ(kp::Kelpak({"a", "-s", "ar.kel", "in"}, tmp.path()).code, 0);
  std::string bytes = kp::WithoutSeal(kp::ReadFile(tmp / "ar.kel"));
  const ArchiveListing listing = [&] {
    kp::WriteFile(tmp / "bad.kel", bytes);
    return ReadArchive(tmp / "bad.kel");
  }();
  ASSERT_EQ(listing.entries.size(), 9u);
  const EntryPart& first = listing.entries[1].parts[0];
  bytes[size_t(first.dataStart + first.packedSize / 2)] ^= 0x40;
  kp::WriteFile(tmp / "bad.kel", bytes);
  std::map<std::string, std::string> out;
  const std::string failures = TestWithReader(tmp / "bad.kel", "", out);
  const size_t failed = Count(failures, "\n");
  ASSERT_GT(failed, 2u) << failures;
  kp::RunResult t = kp::Kelpak({"t", "bad.kel"}, tmp.path());
  EXPECT_EQ(t.code, 1);
  EXPECT_EQ(Count(t.out, "FAILED"), 1u) << t.out;
  EXPECT_NE(t.out.find("FAILED  in/f0: CRC failed"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find(std::to_string(failed) + " of 9 entries failed (the first is named above)"), std::string::npos)
      << t.out;
  kp::RunResult x = kp::Kelpak({"x", "-o", "out", "bad.kel"}, tmp.path());
  EXPECT_EQ(x.code, 1);
  EXPECT_EQ(x.err, "kelpak: in/f0: CRC failed\nkelpak: " + std::to_string(failed) + " errors during the extraction (" +
                       std::to_string(failed) + " entries failed their check; the first is named above)\n");
  EXPECT_EQ(kp::ListFiles(tmp / "out/in").size(), 8 - failed);
}

}  // namespace
