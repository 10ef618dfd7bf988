// What publishers of installers rely on: the same tree gives the same bytes
// with SOURCE_DATE_EPOCH set, whatever its files' times and the machine's
// time zone; and a signed Windows installer (certificate table appended
// after the archive) still lists and tests cleanly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "kp.h"
#include "kelpak/read/archive_reader.h"
#include "kelpak/pe/pe_image.h"

namespace {

// Sets an environment variable for the kelpak runs of one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    if (old) old_ = old, had_ = true;
    if (value) setenv(name, value, 1); else unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1); else unsetenv(name_);
    tzset();
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

uint32_t Dos(int year, int month, int day, int hour, int minute, int second) {
  return uint32_t((year - 1980) << 9 | month << 5 | day) << 16 | uint32_t(hour << 11 | minute << 5 | second / 2);
}

bool HaveWindowsModule(const kp::TempDir& tmp) {
  kp::MakeDirs(tmp / "probe");
  return kp::Kelpak({"a", "--sfx", "probe.exe", "probe"}, tmp.path()).code == 0;
}

// One copy of the tree: the same names and bytes in every copy; the times
// of the files written after the epoch differ from copy to copy, the one
// written before it is the same in all.
void MakeCopy(const std::string& root, time_t newer) {
  kp::MakeDirs(root + "/app/lib");
  kp::WriteFile(root + "/app/readme.txt", "Read me\n");
  kp::WriteFile(root + "/app/lib/data.bin", kp::Pseudo(70000, 7));
  kp::WriteFile(root + "/app/old.txt", "old\n");
  kp::WriteFile(root + "/script.txt", "Title=Reproducible\n");
  kp::SetTime(root + "/app/readme.txt", newer);
  kp::SetTime(root + "/app/lib/data.bin", newer + 3600);
  kp::SetTime(root + "/app/old.txt", kp::Utc(2001, 2, 3, 4, 5, 6));
  kp::SetTime(root + "/app/lib", newer + 7200);
  kp::SetTime(root + "/app", newer + 10);
}

TEST(Reproducible, SourceDateEpochClampsLaterTimesSoCopiesGiveTheSameBytes) {
  kp::TempDir tmp;
  MakeCopy(tmp / "one", kp::Utc(2025, 3, 1, 10, 0, 0));
  MakeCopy(tmp / "two", kp::Utc(2026, 7, 9, 22, 30, 0));
  struct Case {
    const char* label;
    std::vector<std::string> switches;
    const char* name;
  } cases[] = {
      {"plain archive", {"-m3"}, "out.kel"},
      {"solid, best level", {"-m5", "-s"}, "out.kel"},
      {"Linux installer", {"--sfx=linux"}, "out.run"},
      {"Windows installer", {"--sfx"}, "out.exe"},
  };
  const bool windows = HaveWindowsModule(tmp);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (std::string(c.name) == "out.exe" && !windows) continue;
    auto make = [&](const std::string& copy, const char* zone) {
      ScopedEnv tz("TZ", zone);
      std::vector<std::string> args = {"a", "-z", "script.txt"};
      args.insert(args.end(), c.switches.begin(), c.switches.end());
      args.push_back(c.name);
      args.push_back("app");
      kp::RunResult r = kp::Kelpak(args, tmp / copy);
      EXPECT_EQ(r.code, 0) << r.err;
      std::string bytes = kp::ReadFile(tmp / copy + "/" + c.name);
      kp::RemoveTree(tmp / copy + "/" + c.name);
      return bytes;
    };
    {
      ScopedEnv unset("SOURCE_DATE_EPOCH", nullptr);
      EXPECT_NE(make("one", "UTC0"), make("two", "UTC0")) << "the copies' times should show without the epoch";
    }
    ScopedEnv epoch("SOURCE_DATE_EPOCH", "1704067200");  // 2024-01-01 00:00:00 UTC
    std::string one = make("one", "UTC0");
    std::string two = make("two", "XYZ-9");
    ASSERT_FALSE(one.empty());
    EXPECT_TRUE(one == two) << "different bytes from the two copies";

    kp::WriteFile(tmp / "check.bin", one);
    kelpak::ArchiveListing listing = kelpak::ReadArchive(tmp / "check.bin");
    ASSERT_EQ(listing.entries.size(), 5u);
    for (const auto& e : listing.entries) {
      SCOPED_TRACE(e.name);
      // Later times become the epoch; an earlier one stays, as UTC.
      uint32_t expected = e.name == "app\\old.txt" ? Dos(2001, 2, 3, 4, 5, 6) : Dos(2024, 1, 1, 0, 0, 0);
      EXPECT_EQ(e.dosTime, expected);
    }
  }
}

// An epoch that is not a time is refused before anything is written, with
// the variable and its value named; a valid one (and none) packs.
TEST(Reproducible, InvalidSourceDateEpochIsRefused) {
  kp::TempDir tmp;
  kp::MakeDirs(tmp / "app");
  kp::WriteFile(tmp / "app/readme.txt", "Read me\n");
  struct Case {
    const char* value;  // nullptr: unset
    int code;
  } cases[] = {
      {"abc", 2}, {"1e9", 2}, {"-5", 2}, {"12x", 2}, {"", 2}, {" 12", 2}, {"+12", 2},
      {"99999999999999999999", 2},  // past the largest 64-bit number
      {"9223372036854775807", 2},   // a 64-bit time, but no calendar date
      {"0", 0}, {"1704067200", 0}, {nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? std::string("\"") + c.value + "\"" : "unset");
    ScopedEnv epoch("SOURCE_DATE_EPOCH", c.value);
    for (const char* name : {"out.kel", "out.run"}) {
      SCOPED_TRACE(name);
      std::vector<std::string> args = {"a"};
      if (std::string(name) == "out.run") args.push_back("--sfx=linux");
      args.insert(args.end(), {name, "app"});
      kp::RunResult r = kp::Kelpak(args, tmp.path());
      EXPECT_EQ(r.code, c.code) << r.err;
      if (c.code == 2) {
        EXPECT_NE(r.err.find(std::string("SOURCE_DATE_EPOCH=\"") + c.value + "\""), std::string::npos) << r.err;
        EXPECT_FALSE(kp::Exists(tmp / name));
        EXPECT_EQ(kp::ListFiles(tmp.path()), std::vector<std::string>{"app"});
      } else {
        EXPECT_TRUE(kp::Exists(tmp / name));
      }
      kp::RemoveTree(tmp / name);
    }
  }
}

// A signing tool appends the certificate table after the archive and names
// it in the PE header; it aligns the table to 8 bytes with zeros first when
// the file does not end on such a boundary.  kelpak's installers end on one;
// an installer put together by hand (module and archive concatenated) may
// not.  Both must list and test cleanly once signed.
TEST(Signed, InstallersListAndTestAfterSigning) {
  kp::TempDir tmp;
  if (!HaveWindowsModule(tmp)) GTEST_SKIP() << "no Windows module";
  if (kp::Run("/bin/sh", {"-c", "command -v osslsigncode && command -v openssl"}, tmp.path()).code != 0)
    GTEST_SKIP() << "osslsigncode or openssl missing";
  kp::MakeDirs(tmp / "app/lib");
  kp::WriteFile(tmp / "app/readme.txt", "Read me\n");
  kp::WriteFile(tmp / "app/lib/data.bin", kp::Pseudo(50001, 3));
  ASSERT_EQ(kp::Run("/usr/bin/openssl",
                    {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out", "cert.pem", "-days",
                     "2", "-subj", "/CN=Kelpak test publisher"},
                    tmp.path())
                .code,
            0);
  // The module alone, for the hand-made installer.
  ASSERT_EQ(kp::Kelpak({"a", "--sfx", "bare.exe", "probe"}, tmp.path()).code, 0);
  kelpak::ArchiveListing bare = kelpak::ReadArchive(tmp / "bare.exe");
  ASSERT_TRUE(bare.found);
  const std::string module = kp::ReadFile(tmp / "bare.exe").substr(0, size_t(bare.volumes[0].archiveStart));
  ASSERT_EQ(kp::Kelpak({"a", "plain.kel", "app"}, tmp.path()).code, 0);
  std::string plain = kp::ReadFile(tmp / "plain.kel");
  // An odd length, so that the signing tool adds alignment bytes.
  if ((module.size() + plain.size()) % 8 == 0) {
    kp::WriteFile(tmp / "app/pad.txt", "x");
    kp::RemoveTree(tmp / "plain.kel");
    ASSERT_EQ(kp::Kelpak({"a", "plain.kel", "app"}, tmp.path()).code, 0);
    plain = kp::ReadFile(tmp / "plain.kel");
  }
  kp::WriteFile(tmp / "byhand.exe", module + plain);
  ASSERT_EQ(kp::Kelpak({"a", "--sfx", "setup.exe", "app"}, tmp.path()).code, 0);
  EXPECT_EQ(kp::ReadFile(tmp / "setup.exe").size() % 8, 0u) << "kelpak's Windows installers end on 8 bytes";

  for (const char* name : {"setup.exe", "byhand.exe"}) {
    SCOPED_TRACE(name);
    std::string in = name, out = std::string("signed-") + name;
    kp::RunResult sign = kp::Run("/usr/bin/osslsigncode",
                                 {"sign", "-certs", "cert.pem", "-key", "key.pem", "-h", "sha256", "-n", "Kelpak test",
                                  "-in", in, "-out", out},
                                 tmp.path());
    ASSERT_EQ(sign.code, 0) << sign.out << sign.err;
    kp::RunResult verify = kp::Run("/usr/bin/osslsigncode", {"verify", "-CAfile", "cert.pem", "-in", out}, tmp.path());
    EXPECT_EQ(verify.code, 0) << verify.out << verify.err;
    EXPECT_GT(kp::ReadFile(tmp / out).size(), kp::ReadFile(tmp / in).size());

    kp::RunResult before = kp::Kelpak({"l", in}, tmp.path());
    kp::RunResult after = kp::Kelpak({"l", out}, tmp.path());
    EXPECT_EQ(after.code, 0) << after.err;
    EXPECT_EQ(after.err, "");
    // The same listing but for the file's name in its first line.
    EXPECT_EQ(after.out.substr(after.out.find('\n')), before.out.substr(before.out.find('\n')));
    kp::RunResult test = kp::Kelpak({"t", out}, tmp.path());
    EXPECT_EQ(test.code, 0) << test.out << test.err;
    EXPECT_EQ(test.err, "");
    kelpak::ArchiveListing listing = kelpak::ReadArchive(tmp / out);
    EXPECT_TRUE(listing.problems.empty()) << listing.problems.front();
    EXPECT_EQ(listing.entries.size(), kelpak::ReadArchive(tmp / in).entries.size());
  }

  // Adding to a signed installer leaves the signature behind: the result
  // names no certificate table, and everything in it reads back.
  kp::WriteFile(tmp / "later.txt", "added later\n");
  kp::RunResult add = kp::Kelpak({"a", "--append", "signed-setup.exe", "later.txt"}, tmp.path());
  ASSERT_EQ(add.code, 0) << add.err;
  std::string added = kp::ReadFile(tmp / "signed-setup.exe");
  EXPECT_EQ(kelpak::CertificateTableStart(reinterpret_cast<const uint8_t*>(added.data()), 4096, int64_t(added.size())), -1);
  EXPECT_EQ(added.size() % 8, 0u);
  kp::RunResult test = kp::Kelpak({"t", "signed-setup.exe"}, tmp.path());
  EXPECT_EQ(test.code, 0) << test.out << test.err;
  EXPECT_NE(test.out.find("later.txt"), std::string::npos) << test.out;
}

// The certificate entry of an installer's header, whatever a tool or an
// attacker wrote there, is read by the rule the module reads its own file
// with (lib/format/certificates.h): an entry that does not lie wholly within
// the file, does not start on 8 bytes, or starts inside the module is no
// table, and the whole file is read; an entry that passes the rule but
// starts inside the archive cuts it short, and the archive is damaged.
TEST(Signed, CertificateEntriesAreReadByTheModulesRule) {
  kp::TempDir tmp;
  if (!HaveWindowsModule(tmp)) GTEST_SKIP() << "no Windows module";
  kp::MakeDirs(tmp / "app");
  kp::WriteFile(tmp / "app/readme.txt", "Read me\n");
  kp::WriteFile(tmp / "app/data.bin", kp::Pseudo(40000, 5));
  ASSERT_EQ(kp::Kelpak({"a", "--sfx", "setup.exe", "app"}, tmp.path()).code, 0);
  const std::string installer = kp::ReadFile(tmp / "setup.exe");
  const kelpak::ArchiveListing plain = kelpak::ReadArchive(tmp / "setup.exe");
  ASSERT_TRUE(plain.found);
  const uint32_t archive = uint32_t(plain.volumes[0].archiveStart), end = uint32_t(installer.size());
  ASSERT_EQ(end % 8, 0u);
  const uint32_t inside = (archive + 64 + 7) / 8 * 8;  // within the archive, on 8 bytes
  const std::string table = std::string("\x10\0\0\0\0\x02\x02\0", 8) + "certdata";
  struct Case {
    const char* what;
    uint32_t offset, size;
    bool appendTable;  // the 16 bytes of a table appended to the installer
    int64_t tableAt;   // what kelpak takes for the table's start, -1 none
    bool clean;        // lists and tests without a problem
  } cases[] = {
      {"a table after the archive", end, 16, true, end, true},
      {"inside the archive, past the end of the file", inside, end - inside + 100, false, -1, true},
      {"inside the archive, not on 8 bytes", inside + 3, end - inside - 3, false, -1, true},
      {"inside the module", 0x400, end - 0x400, false, -1, true},
      {"empty", end, 0, true, -1, false},  // the appended bytes are then stray
      {"inside the archive, on 8 bytes, within the file", inside, end - inside, false, inside, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = installer + (c.appendTable ? table : "");
    kelpak::PeHeaders h;
    ASSERT_TRUE(kelpak::ReadPeHeaders(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &h));
    for (int k = 0; k < 4; ++k) {
      bytes[h.directoryOffset + kelpak::kDirectoryCertificates * 8 + k] = char(c.offset >> (8 * k));
      bytes[h.directoryOffset + kelpak::kDirectoryCertificates * 8 + 4 + k] = char(c.size >> (8 * k));
    }
    kp::WriteFile(tmp / "patched.exe", bytes);
    EXPECT_EQ(kelpak::CertificateTableStart(reinterpret_cast<const uint8_t*>(bytes.data()), 4096, int64_t(bytes.size())),
              c.tableAt);
    kp::RunResult test = kp::Kelpak({"t", "patched.exe"}, tmp.path());
    kelpak::ArchiveListing listing = kelpak::ReadArchive(tmp / "patched.exe");
    if (c.clean) {
      EXPECT_EQ(test.code, 0) << test.out << test.err;
      EXPECT_EQ(test.err, "");
      EXPECT_TRUE(listing.problems.empty()) << listing.problems.front();
      EXPECT_EQ(listing.entries.size(), plain.entries.size());
    } else {
      EXPECT_NE(test.code, 0) << test.out;
      EXPECT_FALSE(listing.problems.empty());
    }
  }
}

}  // namespace
