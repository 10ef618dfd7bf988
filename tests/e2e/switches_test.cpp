// The module as scripts and people at a terminal meet it on Linux: its
// switches, its exit status (0 done, 1 some entries failed, 2 a fatal
// stop, 3 cancelled or no answer, else the Setup command's own), the Setup
// command waited for with its environment and extra arguments, and the
// report in the host's terms.  One table of runs: switches, answers on
// stdin, the files expected afterwards, lines expected on stdout and
// stderr, and the exit status.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <map>

#include "tests/e2e/archives.h"
#include "tests/e2e/sandbox.h"
#include "tests/support/files.h"

namespace e2e {
namespace {

using Lines = std::vector<std::string>;
using Files = std::map<std::string, std::string>;

bool Contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

std::string ReadText(const std::string& path) {
  ByteVector b = kt::ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}

void WriteText(const std::string& path, const std::string& text) {
  kt::WriteFileBytes(path, kt::BytesOf(text));
}

const std::string kReadme = "Read me first.\n";
// Stored, so that its data lies at the end of the archive.
const ByteVector kAppBytes = Text(5000, 7);
const std::string kApp(kAppBytes.begin(), kAppBytes.end());

std::vector<Item> AppItems() {
  Item app = File("bin\\app", kApp);
  app.time = kTime2;
  return {File("readme.txt", kReadme), Folder("bin"), app};
}

// The installer's Setup writes what it got and ends with the status the
// archive says.
const char* kInstall =
    "echo \"$#:$*\" > args.txt\n"
    "echo \"$KELSFX_ARCHIVE|$KELSFX_START_DIR|$KELSFX_TARGET|$(pwd)\" > env.txt\n"
    "exit $(cat status.txt)\n";

ByteVector Installer(const std::string& status) {
  std::vector<Item> items = AppItems();
  items.push_back(File("install.sh", kInstall));
  items.push_back(File("status.txt", status + "\n"));
  ArchiveOptions options;
  options.comment = "Setup=sh install.sh";
  return Archive(items, options);
}

ByteVector Plain() { return Archive(AppItems()); }

// The packed entry's data damaged: its CRC fails, the headers are whole.
ByteVector Damaged() {
  ByteVector bytes = Plain();
  bytes[bytes.size() - 100] ^= 0x55;
  return bytes;
}

// A download cut short in the last entry's data.
ByteVector Truncated() {
  ByteVector bytes = Plain();
  bytes.resize(bytes.size() - 200);
  return bytes;
}

struct Case {
  const char* what;
  std::function<ByteVector()> archive;
  Lines args;
  std::string input;
  Files files;       // every file below work/ afterwards, by relative name
  Lines out;         // lines stdout must hold, in this order
  Lines err;         // texts stderr must hold
  int status;
  Lines notOut = {};  // texts stdout must not hold
  Files existing = {};  // files below work/ before the run
};

const Files kAll = {{"readme.txt", kReadme}, {"bin/app", kApp}};
Files InstalledWith(const std::string& status) {
  Files f = kAll;
  f["install.sh"] = kInstall;
  f["status.txt"] = status + "\n";
  return f;
}

std::string Usage() { return "Usage: setup.run [switches] [-- Setup arguments]"; }
std::string Version() { return "kelsfx " KEL_VERSION ", the self-extracting module of Kelpak"; }

TEST(Switches, TableOfRuns) {
  const std::string summary = "2 files, 5015 bytes extracted to ";
  Files installed = InstalledWith("0");
  installed["args.txt"] = "0:\n";
  Files withArgs = InstalledWith("0");
  withArgs["args.txt"] = "2:a b c\n";
  Files failing = InstalledWith("7");
  failing["args.txt"] = "0:\n";
  const Case cases[] = {
      {"help: usage on stdout, nothing extracted", Plain, {"--help"}, "", {}, {Usage(), "  --check         test all, write nothing"}, {}, 0,
       {"Extracting"}},
      {"-h is --help", Plain, {"-h"}, "", {}, {Usage()}, {}, 0},
      {"--help ends with the version", Plain, {"--help"}, "", {}, {Usage(), "  --version", "Exit status", Version()}, {}, 0},
      {"--version: one line, nothing extracted", Plain, {"--version"}, "", {}, {Version()}, {}, 0, {"Usage", "Extracting"}},
      {"an unknown switch: usage on stderr, exit 2, nothing extracted", Plain, {"--bogus"}, "\n", {}, {},
       {"Unknown switch: --bogus", Usage()}, 2},
      {"the Windows spelling is unknown here", Plain, {"/S"}, "\n", {}, {}, {"Unknown switch: /S"}, 2},
      {"--target without its folder", Plain, {"-d"}, "", {}, {}, {"-d needs a folder"}, 2},
      {"no terminal and no answers: says so, exits 3", Plain, {}, "", {}, {"Cancelled"},
       {"No answer came (input ended). Run with --yes"}, 3},
      {"an answered start question extracts, names with '/', a summary", Plain, {}, "\n", kAll,
       {"Extracting readme.txt", "Extracting bin", "Extracting bin/app", summary}, {}, 0},
      {"--yes asks nothing and shows no help", Plain, {"--yes"}, "", kAll,
       {"Extracting readme.txt", "Extracting bin/app", summary}, {}, 0, {"Press Enter"}},
      {"--quiet: only the summary", Plain, {"-y", "-q"}, "", kAll, {summary}, {}, 0, {"Extracting"}},
      {"--target: the destination, no start question", Plain, {"--target", "sub/dir"}, "",
       {{"sub/dir/readme.txt", kReadme}, {"sub/dir/bin/app", kApp}}, {"Extracting bin/app"}, {}, 0},
      {"-d is --target", Plain, {"-d", "there"}, "", {{"there/readme.txt", kReadme}, {"there/bin/app", kApp}}, {}, {}, 0},
      {"--list: size, date, name; nothing extracted", Plain, {"--list"}, "", {},
       {"          15  2001-02-03 04:05  readme.txt", "           0  2001-02-03 04:05  bin/",
        "        5000  2019-12-31 23:59  bin/app"},
       {}, 0, {"Extracting"}},
      {"--check decodes everything, writes nothing, gives its verdict", Plain, {"--check"}, "", {},
       {"Checking readme.txt", "Checking bin/app", "All 3 entries OK"}, {}, 0},
      {"--check on a damaged archive", Damaged, {"--check"}, "", {},
       {"Checking bin/app", "! CRC failed in bin/app", "! setup.run is damaged: 1 of 3 entries failed the check. Download it again"}, {}, 2},
      {"--list on a damaged archive reads only the headers", Damaged, {"--list"}, "", {},
       {"        5000  2019-12-31 23:59  bin/app"}, {}, 0},
      {"a CRC failure: nothing written, exit 2, the entry named", Damaged, {"-y"}, "", {},
       {"! CRC failed in bin/app", "! setup.run is damaged: 1 of 3 entries failed the check. Download it again"}, {}, 2, {"Extracting"}},
      {"a CRC failure, answered: the same", Damaged, {}, "\n", {},
       {"! CRC failed in bin/app", "! setup.run is damaged: 1 of 3 entries failed the check. Download it again"}, {}, 2, {"Extracting"}},
      {"a truncated installer: nothing written, exit 2", Truncated, {"-y"}, "", {},
       {"! CRC failed in bin/app", "! setup.run is damaged: 1 of 3 entries failed the check. Download it again"}, {}, 2,
       {"Extracting"}},
      {"a truncated installer, answered: the same", Truncated, {}, "\n", {},
       {"! CRC failed in bin/app", "! setup.run is damaged: 1 of 3 entries failed the check. Download it again"}, {}, 2,
       {"Extracting"}},
      {"an existing file without answers: no pretending, exit 3", Plain, {}, "\n", {{"readme.txt", "old\n"}},
       {"Extracting readme.txt", "Cancelled"}, {"No answer came"}, 3, {"Extracting bin/app"}, {{"readme.txt", "old\n"}}},
      {"a declined file gets its Skipping line", Plain, {}, "\nN\n", {{"readme.txt", "old\n"}, {"bin/app", kApp}},
       {"Extracting readme.txt", "Skipping readme.txt", "Extracting bin/app"}, {}, 0, {}, {{"readme.txt", "old\n"}}},
      {"--yes replaces existing files", Plain, {"-y"}, "", kAll, {}, {}, 0, {}, {{"readme.txt", "old\n"}}},
      {"~/ in a typed destination is the home folder", Plain, {}, "~/inst\n", {}, {"Extracting bin/app"}, {}, 0},
      {"Setup is waited for and succeeds", [] { return Installer("0"); }, {"-y"}, "", installed, {"4 files, 5137 bytes extracted to "}, {}, 0},
      {"Setup's failure is the installer's status", [] { return Installer("7"); }, {"-y"}, "", failing, {}, {}, 7},
      {"arguments after -- go to Setup", [] { return Installer("0"); }, {"-y", "--", "a b", "c"}, "", withArgs, {}, {}, 0},
      {"--noexec: extracted, Setup not run", [] { return Installer("0"); }, {"-y", "--noexec"}, "",
       InstalledWith("0"), {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    for (const auto& [name, text] : c.existing) WriteText(box.work() + "/" + name, text);
    std::string sfx = box.InstallSfx(c.archive(), "setup.run");
    RunOptions options;
    options.args = c.args;
    options.input = c.input;
    RunResult r = box.Run(sfx, options);
    EXPECT_EQ(r.status, c.status) << r.Describe();
    Files files;
    for (const auto& [name, node] : Snapshot(box.work()))
      if (!node.directory) files[name] = std::string(node.content.begin(), node.content.end());
    if (c.files.empty() && c.existing.empty()) {
      EXPECT_TRUE(files.empty()) << r.Describe();
    } else {
      EXPECT_EQ(files.size() >= c.files.size(), true) << r.Describe();
      for (const auto& [name, text] : c.files) EXPECT_EQ(files[name], text) << name << "\n" << r.Describe();
      for (const auto& [name, text] : files) {
        if (name != "env.txt") {
          EXPECT_TRUE(c.files.count(name)) << "unexpected " << name << "\n" << r.Describe();
        }
      }
    }
    size_t at = 0;
    for (const std::string& line : c.out) {
      bool found = false;
      for (; at < r.lines.size() && !found; at++) found = r.lines[at].rfind(line, 0) == 0;
      EXPECT_TRUE(found) << "stdout lacks, in order: " << line << "\n" << r.Describe();
    }
    for (const std::string& text : c.err) EXPECT_TRUE(Contains(r.err, text)) << text << "\n" << r.Describe();
    for (const std::string& text : c.notOut) EXPECT_FALSE(Contains(r.out, text)) << text << "\n" << r.Describe();
  }
}

// What the Setup command sees: the installer's own path, the folder it was
// started in and the destination, which is also its current folder.
TEST(Switches, SetupGetsItsEnvironment) {
  Sandbox box;
  std::string sfx = box.InstallSfx(Installer("0"), "setup.run");
  RunOptions options;
  options.args = {"-y", "-d", "inst"};
  RunResult r = box.Run(sfx, options);
  ASSERT_EQ(r.status, 0) << r.Describe();
  std::string target = box.work() + "/inst";
  EXPECT_EQ(ReadText(target + "/env.txt"), sfx + "|" + box.work() + "|" + target + "|" + target + "\n");
  EXPECT_EQ(r.Summary(), "4 files, 5137 bytes extracted to " + target) << r.Describe();
}

TEST(Switches, TildeIsTheHomeFolder) {
  Sandbox box;
  std::string sfx = box.InstallSfx(Plain(), "setup.run");
  RunResult r = box.Run(sfx, "~/inst\n");
  ASSERT_EQ(r.status, 0) << r.Describe();
  std::string home = box.work() + "/../home";
  EXPECT_EQ(ReadText(home + "/inst/readme.txt"), kReadme);
  EXPECT_TRUE(Contains(r.Summary(), "/home/inst")) << r.Describe();
}

// Setup runs only after an extraction without errors: here a folder
// stands where a file is to go (the data itself is whole).
TEST(Switches, SetupNotRunAfterErrors) {
  Sandbox box;
  std::string sfx = box.InstallSfx(Installer("0"), "setup.run");
  mkdir((box.work() + "/readme.txt").c_str(), 0755);
  RunOptions options;
  options.args = {"-y"};
  RunResult r = box.Run(sfx, options);
  EXPECT_EQ(r.status, 1) << r.Describe();
  EXPECT_TRUE(Contains(r.out, "! Cannot create readme.txt")) << r.Describe();
  EXPECT_TRUE(kt::FileExists(box.work() + "/bin/app"));
  EXPECT_FALSE(kt::FileExists(box.work() + "/args.txt"));
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// Entries made on Unix carry their permission bits: the module restores
// them (less the umask 022 of the run, never set-id or sticky), so a Setup
// program started directly runs.
TEST(Switches, PermissionBitsOfUnixEntries) {
  ArchiveWriter w;
  CommentBlock script = CommentBlock::Stored("Setup=./install.sh\n");
  w.BeginArchive({}, &script);
  auto add = [&](const std::string& name, uint32_t mode, const std::string& text) {
    FileEntry e;
    e.name = name;
    e.hostSystem = HOST_UNIX;
    e.attributes = 0x20 | mode << 16;
    w.AddStored(e, ByteVector(text.begin(), text.end()));
  };
  add("install.sh", 0755, "#!/bin/sh\necho ran > ran.txt\n");
  add("secret.txt", 0600, "mine\n");
  add("shared.txt", 0666, "ours\n");  // the umask takes group and others' write
  add("setid", 06755, "x\n");        // set-id bits are never given
  Sandbox box;
  std::string sfx = box.InstallSfx(w.bytes(), "setup.run");
  RunOptions options;
  options.args = {"--yes"};
  RunResult r = box.Run(sfx, options);
  ASSERT_EQ(r.status, 0) << r.Describe();
  Tree t = Snapshot(box.work());
  EXPECT_EQ(t["install.sh"].mode, 0755u);
  EXPECT_EQ(t["secret.txt"].mode, 0600u);
  EXPECT_EQ(t["shared.txt"].mode, 0644u);
  EXPECT_EQ(t["setid"].mode, 0755u);
  EXPECT_EQ(ReadText(box.work() + "/ran.txt"), "ran\n") << r.Describe();
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A stored entry whose data ends before the size it declares, its CRC that
// of the bytes it has.
ByteVector ShortStored() {
  const ByteVector data = {'a', 'b', 'c'};
  ArchiveWriter w;
  w.BeginArchive();
  w.AddStored(NamedEntry("ok.txt"), ByteVector{'o', 'k'});
  FileEntry e = NamedEntry("short.bin");
  e.unpackedSize = 100;
  e.dataCrc = Crc32Of(data);
  w.AddFileBlock(e, data);
  return w.bytes();
}

// --check says no wherever extraction says no: each archive holds one
// entry that cannot come out whole, among good ones.  The check names it
// and ends with its verdict (exit 1); an extraction of the same archive
// fails the same entry.
TEST(Switches, CheckAppliesEveryRuleOfExtraction) {
  struct Case {
    const char* what;
    std::function<ByteVector()> archive;
    std::string error;       // the line both runs show
    std::string verdict;     // the check's last line
    int extractStatus;       // 1: the entry failed; 2: nothing written
    int checkStatus = 1;     // 2: damage, the installer is fetched again
  };
  const std::string longName(300, 'n');
  const Case cases[] = {
      {"data ending before the declared size", ShortStored, "! CRC failed in short.bin",
       "! setup.run is damaged: 1 of 2 entries failed the check. Download it again", 2, 2},
      {"a name that climbs out", [] { return Archive({File("ok.txt", "ok"), File("..\\..\\x", "x")}); },
       "! Cannot create ../x", "1 of 2 entries failed", 1},
      {"an absolute name", [] { return Archive({File("ok.txt", "ok"), File("\\\\abs", "x")}); },
       "! Cannot create /abs", "1 of 2 entries failed", 1},
      {"a file, then a file below it", [] { return Archive({File("f", "file"), File("f\\inner", "x")}); },
       "! Cannot create f/inner", "1 of 2 entries failed", 1},
      {"a folder, then a file of its name", [] { return Archive({Folder("f"), File("f", "file")}); },
       "! Cannot create f", "1 of 2 entries failed", 1},
      {"a name longer than a file system takes", [&] { return Archive({File("ok.txt", "ok"), File(longName, "x")}); },
       "! Cannot create " + longName, "1 of 2 entries failed", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    std::string sfx = box.InstallSfx(c.archive(), "setup.run");
    RunOptions check;
    check.args = {"--check"};
    RunResult r = box.Run(sfx, check);
    EXPECT_EQ(r.status, c.checkStatus) << r.Describe();
    EXPECT_TRUE(Contains(r.out, c.error + "\n")) << r.Describe();
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), c.verdict) << r.Describe();
    EXPECT_TRUE(Snapshot(box.work()).empty()) << r.Describe();
    RunOptions extract;
    extract.args = {"-y", "-d", "out"};
    RunResult x = box.Run(sfx, extract);
    EXPECT_EQ(x.status, c.extractStatus) << x.Describe();
    EXPECT_TRUE(Contains(x.out, c.error + "\n")) << x.Describe();
  }
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// --log FILE: every line of the report and the exit status, in a file whose
// folder is made; the help text for a person is not in it.  A log that
// cannot be written stops the run before anything is extracted.
TEST(Switches, LogHoldsTheReportAndTheStatus) {
  Sandbox box;
  std::string sfx = box.InstallSfx(Plain(), "setup.run");
  RunOptions options;
  options.args = {"--log", "logs/run.log", "-d", "out"};
  options.input = "";
  RunResult r = box.Run(sfx, options);
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(ReadText(box.work() + "/logs/run.log"),
            "Extracting readme.txt\nExtracting bin\nExtracting bin/app\n2 files, 5015 bytes extracted to " + box.work() +
                "/out\nExit status 0\n");

  // Errors and a failing status are logged too.
  std::string damaged = box.InstallSfx(Damaged(), "damaged.run");
  options.args = {"-y", "--log", box.work() + "/logs/damaged.log"};
  r = box.Run(damaged, options);
  EXPECT_EQ(r.status, 2) << r.Describe();
  EXPECT_EQ(ReadText(box.work() + "/logs/damaged.log"),
            "! CRC failed in bin/app\n! damaged.run is damaged: 1 of 3 entries failed the check. Download it again\nExit "
            "status 2\n");

  options.args = {"-y", "-d", "never", "--log", "readme.txt/x.log"};
  WriteText(box.work() + "/readme.txt", "a file where the log's folder would be\n");
  r = box.Run(sfx, options);
  EXPECT_EQ(r.status, 2) << r.Describe();
  EXPECT_TRUE(Contains(r.err, "Cannot write the log " + box.work() + "/readme.txt/x.log: ")) << r.Describe();
  EXPECT_FALSE(kt::FileExists(box.work() + "/never/readme.txt"));
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// One file is one file: the summary and the check's verdict in the singular.
TEST(Switches, OneFileIsSaidInTheSingular) {
  Sandbox box;
  std::string sfx = box.InstallSfx(Archive({File("a.txt", "abc")}), "setup.run");
  RunOptions yes;
  yes.args = {"-y", "-d", "out"};
  RunResult r = box.Run(sfx, yes);
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(r.lines.back(), "1 file, 3 bytes extracted to " + box.work() + "/out") << r.Describe();
  RunOptions check;
  check.args = {"--check"};
  r = box.Run(sfx, check);
  EXPECT_EQ(r.lines.back(), "1 entry OK") << r.Describe();
}

}  // namespace
}  // namespace e2e
