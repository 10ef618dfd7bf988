// What kelpak a says and keeps when it writes: a note on what the
// encryption is worth whenever it encrypts (and only then), and the
// permission bits of an archive it adds to.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "kp.h"

namespace {

const char kCipherNote[] = "kelpak: note: the archive's encryption keeps casual readers out, not a determined attacker";

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(AddNotes, EncryptingSaysWhatTheCipherIsWorthAndNothingElseDoes) {
  struct Case {
    const char* label;
    std::vector<std::string> args;  // after "a"
    bool encrypts;
  } cases[] = {
      {"plain", {"plain.kel", "in"}, false},
      {"stored, solid", {"-m0", "-s", "stored.kel", "in"}, false},
      {"Linux installer", {"--sfx=linux", "setup.run", "in"}, false},
      {"password file", {"--password-file", "pw", "secret.kel", "in"}, true},
      {"password file, solid, best", {"-m5", "-s", "--password-file", "pw", "solid.kel", "in"}, true},
      {"encrypted Linux installer", {"--sfx=linux", "--password-file", "pw", "secret.run", "in"}, true},
      {"added to, encrypted", {"--password-file", "pw", "secret.kel", "more"}, true},
      {"added to, not encrypted", {"plain.kel", "more"}, false},
  };
  kp::TempDir tmp;
  kp::MakeDirs(tmp / "in");
  kp::MakeDirs(tmp / "more");
  kp::WriteFile(tmp / "in/a.txt", kp::Pseudo(5000, 1));
  kp::WriteFile(tmp / "more/b.txt", kp::Pseudo(5000, 2));
  kp::WriteFile(tmp / "pw", "open sesame\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args = {"a"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    kp::RunResult r = kp::Kelpak(args, tmp.path());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Count(r.err, kCipherNote), c.encrypts ? 1u : 0u) << r.err;
    EXPECT_EQ(Count(r.out, "encryption"), 0u) << r.out;
  }
}

}  // namespace

namespace {

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return unsigned(st.st_mode & 07777);
}

// The archive added to is replaced by a new file: it keeps the old one's
// permission bits, whatever the umask would give a new archive.
TEST(AddKeeps, PermissionBitsOfTheArchiveAddedTo) {
  struct Case {
    const char* label;
    std::vector<std::string> make;  // after "a", before the archive's name
    const char* name;
    unsigned mode;
  } cases[] = {
      {"private archive", {}, "ar.kel", 0600},
      {"read-only for others", {}, "ar.kel", 0640},
      {"group-writable", {}, "ar.kel", 0664},
      {"Linux installer", {"--sfx=linux"}, "setup.run", 0755},
      {"private Linux installer", {"--sfx=linux"}, "setup.run", 0700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    kp::TempDir tmp;
    kp::MakeDirs(tmp / "in");
    kp::MakeDirs(tmp / "more");
    kp::WriteFile(tmp / "in/a.txt", kp::Pseudo(4000, 1));
    kp::WriteFile(tmp / "more/b.txt", kp::Pseudo(4000, 2));
    std::vector<std::string> args = {"a"};
    args.insert(args.end(), c.make.begin(), c.make.end());
    args.insert(args.end(), {c.name, "in"});
    ASSERT_EQ(kp::Kelpak(args, tmp.path()).code, 0);
    ASSERT_EQ(chmod((tmp / c.name).c_str(), c.mode), 0);
    kp::RunResult add = kp::Kelpak({"a", c.name, "more"}, tmp.path());
    ASSERT_EQ(add.code, 0) << add.err;
    EXPECT_EQ(ModeOf(tmp / c.name), c.mode) << std::oct << ModeOf(tmp / c.name);
    kp::RunResult list = kp::Kelpak({"l", c.name}, tmp.path());
    EXPECT_NE(list.out.find("b.txt"), std::string::npos) << list.out;
    if (c.mode & 0100) {
      // Still a program: it runs and lists both entries.
      kp::RunResult run = kp::Run(tmp / c.name, {"--list"}, tmp.path());
      EXPECT_EQ(run.code, 0) << run.err;
      EXPECT_NE(run.out.find("b.txt"), std::string::npos) << run.out;
    }
  }
}

}  // namespace

