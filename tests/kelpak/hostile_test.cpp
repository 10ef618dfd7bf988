// kelpak against a hostile destination, hostile names and its own inputs
// and outputs: nothing written through a link, nothing lost on overwrite,
// nothing forged on the screen, no input replaced by an output.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "kelpak/cli/scan.h"
#include "kelpak/write/writer.h"

#include "kp.h"

namespace {

// An archive of in/out/f1.txt and in/a.txt, made from a tree of real files.
std::string MakeTwoFiles(const kp::TempDir& tmp) {
  kp::MakeDirs(tmp / "src/out");
  kp::WriteFile(tmp / "src/out/f1.txt", "entry one");
  kp::WriteFile(tmp / "src/a.txt", "entry a");
  kp::RunResult r = kp::Kelpak({"a", "../ar.kel", "out", "a.txt"}, tmp / "src");
  EXPECT_EQ(r.code, 0) << r.err;
  return tmp / "ar.kel";
}

TEST(HostileDestination, ExtractWritesThroughNoLink) {
  kp::TempDir tmp;
  std::string archive = MakeTwoFiles(tmp);
  kp::MakeDirs(tmp / "elsewhere");
  kp::WriteFile(tmp / "elsewhere/target.txt", "outside");
  kp::MakeDirs(tmp / "dest");
  ASSERT_EQ(symlink((tmp / "elsewhere").c_str(), (tmp / "dest/out").c_str()), 0);
  ASSERT_EQ(symlink((tmp / "elsewhere/target.txt").c_str(), (tmp / "dest/a.txt").c_str()), 0);
  kp::RunResult r = kp::Kelpak({"x", "-y", "-o", "dest", archive}, tmp.path());
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("out/f1.txt: a symbolic link on the way leads out of the destination"), std::string::npos)
      << r.err;
  EXPECT_FALSE(kp::Exists(tmp / "elsewhere/f1.txt"));
  EXPECT_EQ(kp::ReadFile(tmp / "elsewhere/target.txt"), "outside");
  struct stat st;
  ASSERT_EQ(lstat((tmp / "dest/a.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(kp::ReadFile(tmp / "dest/a.txt"), "entry a");
}

TEST(HostileDestination, AFailingEntryLeavesTheFileItWouldReplace) {
  kp::TempDir tmp;
  kp::MakeDirs(tmp / "src");
  kp::WriteFile(tmp / "src/a.txt", kp::Pseudo(20000, 3));
  ASSERT_EQ(kp::Kelpak({"a", "../ar.kel", "a.txt"}, tmp / "src").code, 0);
  std::string bytes = kp::ReadFile(tmp / "ar.kel");
  bytes[bytes.size() - 200] ^= 0x5A;
  kp::WriteFile(tmp / "bad.kel", bytes);
  kp::MakeDirs(tmp / "dest");
  kp::WriteFile(tmp / "dest/a.txt", "mine");
  kp::RunResult r = kp::Kelpak({"x", "-y", "-o", "dest", "bad.kel"}, tmp.path());
  EXPECT_NE(r.code, 0) << r.out;
  EXPECT_EQ(kp::ReadFile(tmp / "dest/a.txt"), "mine");
  EXPECT_EQ(kp::ListFiles(tmp / "dest"), std::vector<std::string>{"a.txt"});
  // The whole archive replaces it.
  r = kp::Kelpak({"x", "-y", "-o", "dest", "ar.kel"}, tmp.path());
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(kp::ReadFile(tmp / "dest/a.txt"), kp::Pseudo(20000, 3));
  EXPECT_EQ(kp::ListFiles(tmp / "dest"), std::vector<std::string>{"a.txt"});
}

// Entries made on Unix: a file keeps its permission bits less the umask; a
// link is made only where its target stays inside the destination; a FIFO
// where a file would go is neither waited on nor written to.
TEST(HostileNames, ExtractMakesOnlyLinksThatStayInside) {
  kp::TempDir tmp;
  ArchiveWriter w;
  w.BeginArchive();
  FileEntry e;
  e.hostSystem = HOST_UNIX;
  struct Item {
    const char* name;  // as stored
    uint32_t mode;     // file type and permission bits
    const char* data;  // a link's target
  } items[] = {
      {"lib\\libfoo.so.1", 0100750, "library"},
      {"lib\\libfoo.so", 0120777, "libfoo.so.1"},
      {"lib\\up", 0120777, "../lib/libfoo.so.1"},
      {"abs", 0120777, "/etc/passwd"},
      {"lib\\out", 0120777, "../../outside"},
      {"fifo", 0100644, "not written"},
  };
  for (const Item& i : items) {
    e.name = i.name;
    e.attributes = i.mode << 16 | 0x20;
    w.AddStored(e, ByteVector(i.data, i.data + strlen(i.data)));
  }
  const ByteVector& bytes = w.bytes();
  kp::WriteFile(tmp / "links.kel", std::string(bytes.begin(), bytes.end()));
  kp::MakeDirs(tmp / "dest");
  ASSERT_EQ(mkfifo((tmp / "dest/fifo").c_str(), 0644), 0);
  const mode_t mask = umask(027);
  kp::RunResult r = kp::Kelpak({"x", "-y", "-o", "dest", "links.kel"}, tmp.path());
  umask(mask);
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  struct stat st;
  ASSERT_EQ(stat((tmp / "dest/lib/libfoo.so.1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(kp::ReadFile(tmp / "dest/lib/libfoo.so"), "library");
  EXPECT_EQ(kp::ReadFile(tmp / "dest/lib/up"), "library");
  for (const char* said : {"abs: a symbolic link that leads out of the destination; left out",
                           "lib/out: a symbolic link that leads out of the destination; left out",
                           "fifo: no regular file is there; left out", "3 errors during the extraction"})
    EXPECT_NE(r.err.find(said), std::string::npos) << said << "\n" << r.err;
  EXPECT_FALSE(kp::Exists(tmp / "dest/abs"));
  EXPECT_FALSE(kp::Exists(tmp / "dest/lib/out"));
  ASSERT_EQ(lstat((tmp / "dest/fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A damaged entry of a solid archive and every one after it fail their
// check: none replaces the file there, and nothing is left under a name of
// its own.  Sealed, the archive is refused before any entry.
TEST(HostileDestination, ADamagedSolidArchiveReplacesNothing) {
  for (bool sealed : {true, false}) {
    SCOPED_TRACE(sealed ? "sealed" : "without a seal");
    kp::TempDir tmp;
    kp::MakeDirs(tmp / "src");
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) kp::WriteFile(tmp / (std::string("src/") + name), kp::Pseudo(30000, name[0]));
    ASSERT_EQ(kp::Kelpak({"a", "-s", "../ar.kel", "a.txt", "b.txt", "c.txt"}, tmp / "src").code, 0);
    std::string bytes = kp::ReadFile(tmp / "ar.kel");
    if (!sealed) bytes = kp::WithoutSeal(bytes);
    bytes[bytes.size() / 2] ^= 0x5A;
    kp::WriteFile(tmp / "bad.kel", bytes);
    kp::MakeDirs(tmp / "dest");
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) kp::WriteFile(tmp / (std::string("dest/") + name), "mine");
    kp::RunResult r = kp::Kelpak({"x", "-y", "-o", "dest", "bad.kel"}, tmp.path());
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    if (sealed) {
      EXPECT_EQ(r.err, "kelpak: bad.kel is damaged (its bytes are not those sealed): download it again\n");
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_NE(r.err.find(": CRC failed"), std::string::npos) << r.err;
    }
    std::vector<std::string> replaced;
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
      if (kp::ReadFile(tmp / (std::string("dest/") + name)) != "mine") replaced.push_back(name);
    // Only entries before the damage can come out whole.
    for (const std::string& name : replaced) EXPECT_NE(r.out.find("Extracting " + name), std::string::npos) << r.out;
    EXPECT_LT(replaced.size(), 3u);
    EXPECT_EQ(kp::ListFiles(tmp / "dest"), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  }
}

TEST(HostileNames, ListTestAndExtractShowControlCharactersEscaped) {
  kp::TempDir tmp;
  ArchiveWriter w;
  w.BeginArchive();
  FileEntry e;
  e.name = "evil\x1b]0;owned\x07\x1b[2K\rinnocent.txt";
  w.AddStored(e, {'x'});
  e.name = "a.txt\nExtracting ok.txt";
  w.AddStored(e, {'y'});
  const ByteVector& bytes = w.bytes();
  kp::WriteFile(tmp / "forged.kel", std::string(bytes.begin(), bytes.end()));
  for (const char* command : {"l", "t", "x"}) {
    SCOPED_TRACE(command);
    kp::RunResult r = kp::Kelpak({command, "-o", "dest", "forged.kel"}, tmp.path());
    if (command[0] != 'x') r = kp::Kelpak({command, "forged.kel"}, tmp.path());
    EXPECT_TRUE(kp::Printable(r.out)) << r.out;
    EXPECT_TRUE(kp::Printable(r.err)) << r.err;
    // x names the refused names on stderr.
    const std::string& said = command[0] == 'x' ? r.err : r.out;
    EXPECT_NE(said.find("evil^[]0;owned^G^[[2K^Minnocent.txt"), std::string::npos) << said;
    EXPECT_NE(said.find("a.txt^JExtracting ok.txt"), std::string::npos) << said;
  }
  // Neither name reaches the disk.
  EXPECT_EQ(kp::ListFiles(tmp / "dest"), std::vector<std::string>{});
}

// kelpak a and its outputs: an input is never replaced by a volume, a file
// that merely has a volume's name only with -y, and an archive to which
// nothing was added is not written at all (one that exists stays as it is).
TEST(Outputs, NoInputAndNoUnrelatedFileIsReplaced) {
  struct Case {
    const char* label;
    std::vector<std::string> args;  // after "a"
    bool existingK00;                // an unrelated data.k00 is there
    bool existingArchive;            // data.kel is an archive already
    int code;
    bool archiveWritten;
  } cases[] = {
      {"input named like volume 2", {"-v", "20k", "data.kel", "data.k00", "big"}, true, false, 2, false},
      {"unrelated file named like volume 2", {"-v", "20k", "data.kel", "big"}, true, false, 2, false},
      {"the same, told to replace it", {"-y", "-v", "20k", "data.kel", "big"}, true, false, 0, true},
      {"nothing added", {"data.kel", "missing_dir"}, false, false, 2, false},
      {"nothing added to an archive", {"data.kel", "missing_dir"}, false, true, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    kp::TempDir tmp;
    kp::WriteFile(tmp / "big", kp::Pseudo(60000, 9));
    const std::string unrelated = "not a volume: someone's own file";
    if (c.existingK00) kp::WriteFile(tmp / "data.k00", unrelated);
    std::string before;
    if (c.existingArchive) {
      ASSERT_EQ(kp::Kelpak({"a", "data.kel", "big"}, tmp.path()).code, 0);
      before = kp::ReadFile(tmp / "data.kel");
    }
    std::vector<std::string> args = {"a", "-m0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    kp::RunResult r = kp::Kelpak(args, tmp.path());
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_EQ(kp::Exists(tmp / "data.kel"), c.archiveWritten) << r.err;
    if (c.existingArchive) {
      EXPECT_EQ(kp::ReadFile(tmp / "data.kel"), before);
    }
    if (c.existingK00 && c.code != 0) {
      EXPECT_EQ(kp::ReadFile(tmp / "data.k00"), unrelated);
    }
    if (c.existingK00 && c.code == 0) {
      EXPECT_NE(kp::ReadFile(tmp / "data.k00"), unrelated);
    }
    // Nothing hidden is left either.
    for (const std::string& name : kp::ListFiles(tmp.path())) EXPECT_EQ(name.find(".kelpak-"), std::string::npos) << name;
  }
}

// A file swapped for a FIFO or a link after the scan is refused at once,
// never waited on nor followed.
TEST(Outputs, AnInputSwappedAfterTheScanIsRefused) {
  kp::TempDir tmp;
  kp::WriteFile(tmp / "f", "data");
  kp::WriteFile(tmp / "other", "other");
  kelpak::ScanResult scan = kelpak::ScanInputs({tmp / "f"});
  ASSERT_EQ(scan.entries.size(), 1u);
  const kelpak::InputEntry& e = scan.entries[0];
  std::string problem;
  {
    archsys::InputFile file;
    EXPECT_TRUE(kelpak::OpenScannedFile(e, file, problem)) << problem;
  }
  // Kept alive under another name, its inode is not given to a new file.
  ASSERT_EQ(link((tmp / "f").c_str(), (tmp / "kept").c_str()), 0);
  for (const char* swap : {"fifo", "link", "other file"}) {
    SCOPED_TRACE(swap);
    unlink((tmp / "f").c_str());
    if (swap[0] == 'f') {
      ASSERT_EQ(mkfifo((tmp / "f").c_str(), 0600), 0);
    }
    if (swap[0] == 'l') {
      ASSERT_EQ(symlink((tmp / "other").c_str(), (tmp / "f").c_str()), 0);
    }
    if (swap[0] == 'o') kp::WriteFile(tmp / "f", "data");
    problem.clear();
    archsys::InputFile file;
    EXPECT_FALSE(kelpak::OpenScannedFile(e, file, problem));
    EXPECT_FALSE(problem.empty());
  }
}

// Runs kelpak, sends sig once watch() says the moment has come, and waits.
int KillDuring(const std::vector<std::string>& args, const std::string& cwd, int sig,
               const std::function<bool()>& watch) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(120);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv = {const_cast<char*>(KELPAK_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KELPAK_PATH, argv.data());
    _exit(121);
  }
  int status = 0;
  for (int i = 0; i < 3000 && !watch(); ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return -1;  // ended before the moment came
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(pid, sig);
  waitpid(pid, &status, 0);
  return status;
}

bool HasFileWith(const std::string& dir, const std::string& part) {
  for (const std::string& name : kp::ListFiles(dir))
    if (name.find(part) != std::string::npos) return true;
  return false;
}

TEST(Signals, InterruptedAddAndExtractLeaveNothingHalfWritten) {
  kp::TempDir tmp;
  kp::MakeDirs(tmp / "in");
  kp::WriteFile(tmp / "in/big", kp::Pseudo(24 << 20, 4));
  ASSERT_EQ(kp::Kelpak({"a", "-m1", "whole.kel", "in"}, tmp.path()).code, 0);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    int status = KillDuring({"a", "-m5", "--no-progress", "cut.kel", "in"}, tmp.path(), sig,
                            [&] { return HasFileWith(tmp.path(), ".kelpak-"); });
    EXPECT_NE(status, -1) << "kelpak a ended before it could be interrupted";
    EXPECT_FALSE(HasFileWith(tmp.path(), ".kelpak-"));
    EXPECT_FALSE(kp::Exists(tmp / "cut.kel"));

    kp::RemoveTree(tmp / "out");
    kp::MakeDirs(tmp / "out");
    // x writes the file under a name of its own until its check passes.
    status = KillDuring({"x", "--no-progress", "-o", "out", "whole.kel"}, tmp.path(), sig,
                        [&] { return HasFileWith(tmp / "out/in", ".kelpak-"); });
    EXPECT_NE(status, -1) << "kelpak x ended before it could be interrupted";
    EXPECT_FALSE(kp::Exists(tmp / "out/in/big"));
    EXPECT_FALSE(HasFileWith(tmp / "out/in", ".kelpak-"));
  }
}

// t and x agree on a stored entry that holds fewer bytes than it declares.
TEST(HostileNames, TestAndExtractAgreeOnAStoredEntryCutShort) {
  kp::TempDir tmp;
  const ByteVector data = {'a', 'b', 'c'};
  ArchiveWriter w;
  w.BeginArchive();
  FileEntry e;
  e.name = "s.bin";
  e.unpackedSize = 0xFFFFFFFFu;
  e.dataCrc = Crc32Of(data);
  w.AddFileBlock(e, data);
  const ByteVector& bytes = w.bytes();
  kp::WriteFile(tmp / "short.kel", std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(kp::Kelpak({"t", "short.kel"}, tmp.path()).code, 1);
  kp::RunResult x = kp::Kelpak({"x", "-o", "dest", "short.kel"}, tmp.path());
  EXPECT_EQ(x.code, 1) << x.out << x.err;
  EXPECT_FALSE(kp::Exists(tmp / "dest/s.bin"));
}

}  // namespace
