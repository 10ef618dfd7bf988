// Which module goes before the archive: --sfx=linux is the module for the
// machine kelpak runs on, --sfx=linux-x86_64 and --sfx=linux-aarch64 name
// one; a module beside the kelpak program (kelsfx-ARCH, or kelsfx for its
// own architecture) comes before the one built into it, and must be a
// program for the architecture asked for.  kelpak l says what machine the
// module before an archive is for, read from its program header, and which
// version it is, read from the version marker in its bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "kelpak/cli/module_kind.h"
#include "kelpak/cli/modules.h"
#include "kp.h"

namespace {

std::string Folder(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

std::string Shown(const std::string& arch) { return arch == "x86_64" ? "Linux x86-64" : "Linux " + arch; }

// The "Module:" line of kelpak l, "" when there is none.
std::string ModuleLine(const std::string& listing) {
  size_t at = listing.find("\nModule: ");
  if (at == std::string::npos) return "";
  at += 9;
  return listing.substr(at, listing.find('\n', at) - at);
}

TEST(Modules, SfxLinuxPicksTheArchitecture) {
  const std::string own = kelpak::OwnLinuxArchitecture();
  ASSERT_FALSE(own.empty()) << "the tests run on x86-64 or aarch64";
  kp::TempDir tmp;
  kp::MakeDirs(tmp / "app");
  kp::WriteFile(tmp / "app/a.txt", "a\n");
  struct Case {
    std::string sfx;
    std::string arch;
  } cases[] = {{"linux", own}, {"linux-x86_64", "x86_64"}, {"linux-aarch64", "aarch64"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sfx);
    // The build puts kelsfx (this machine's) and kelsfx-<other> beside kelpak.
    const std::string module = Folder(KELPAK_PATH) + (c.arch == own ? "/kelsfx" : "/kelsfx-" + c.arch);
    if (!kp::Exists(module)) GTEST_SKIP() << module << " was not built";
    const std::string out = tmp / (c.sfx + ".run");
    kp::RunResult a = kp::Kelpak({"a", "--sfx=" + c.sfx, out, "app/"}, tmp.path());
    ASSERT_EQ(a.code, 0) << a.err;
    const std::string made = kp::ReadFile(out);
    const std::string bytes = kp::ReadFile(module);
    EXPECT_EQ(made.compare(0, bytes.size(), bytes), 0) << "the installer does not start with " << module;
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    kp::RunResult l = kp::Kelpak({"l", out}, tmp.path());
    EXPECT_EQ(l.code, 0) << l.err;
    EXPECT_EQ(ModuleLine(l.out), Shown(c.arch)) << l.out;
    EXPECT_NE(l.out.find("\nModule version: " KEL_VERSION "\n"), std::string::npos) << l.out;
  }
  // The Windows module, where this build made one.
  kp::RunResult w = kp::Kelpak({"a", "--sfx", tmp / "setup.exe", "app/"}, tmp.path());
  if (w.code == 0) {
    kp::RunResult l = kp::Kelpak({"l", tmp / "setup.exe"}, tmp.path());
    EXPECT_EQ(ModuleLine(l.out), "Windows x86") << l.out;
    EXPECT_NE(l.out.find("\nModule version: " KEL_VERSION "\n"), std::string::npos) << l.out;
  } else {
    EXPECT_NE(w.err.find("no Windows module"), std::string::npos) << w.err;
  }
  // A plain archive has no module and no such line.
  ASSERT_EQ(kp::Kelpak({"a", tmp / "plain.kel", "app/"}, tmp.path()).code, 0);
  kp::RunResult l = kp::Kelpak({"l", tmp / "plain.kel"}, tmp.path());
  EXPECT_EQ(ModuleLine(l.out), "") << l.out;
  EXPECT_EQ(l.out.find("Module version"), std::string::npos) << l.out;
}

// The version behind the marker: digits and dots ended by a zero; anything
// else is no version, and a bad candidate does not hide a good one after it.
TEST(Modules, VersionFromTheMarker) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    std::string version;
  } cases[] = {
      {"\x7F" "ELF....kelsfx-version:1.2.3\0tail"s, "1.2.3"},
      {"kelsfx-version:10.20.300\0"s, "10.20.300"},
      {"kelsfx-version:1.2.3"s, ""},                   // cut before its zero
      {"kelsfx-version:\0"s, ""},                      // empty
      {"kelsfx-version:1.2 beta\0"s, ""},              // more than digits and dots
      {"kelsfx-version:.1\0"s, ""},
      {"kelsfx-version:1.\0"s, ""},
      {"kelsfx-version:x\0 kelsfx-version:2.0.1\0"s, "2.0.1"},
      {"kelsfx-versio"s, ""},
      {"kkkelsfx-version:0.9.0\0"s, "0.9.0"},
      {""s, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(kelpak::ModuleVersion(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.version);
  }
}

// kelpak --version: its own version on the first line, then each module
// built into it with the version read from the module's bytes; and the
// switch works with nothing else on the command line only.
TEST(Modules, VersionSwitch) {
  kp::TempDir tmp;
  kp::RunResult r = kp::Kelpak({"--version"}, tmp.path());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "kelpak " KEL_VERSION) << r.out;
  const std::string own = kelpak::OwnLinuxArchitecture();
  EXPECT_NE(r.out.find("built-in module kelsfx (" + own + "): " + Shown(own) + ", version " KEL_VERSION "\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("unknown"), std::string::npos) << r.out;
  // Then the licence, and where the notices of what is built in are.
  EXPECT_NE(r.out.find("\nCopyright 2026 The Kelpak developers. MIT licence (LICENSE)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("NOTICES.md"), std::string::npos) << r.out;
  // The modules on disk carry the same version as the program.
  const std::string native = kp::ReadFile(KELSFX_PATH);
  EXPECT_EQ(kelpak::ModuleVersion(reinterpret_cast<const uint8_t*>(native.data()), native.size()), KEL_VERSION);
}

// A kelpak copied into a folder of its own, with module files made beside
// it as each case needs.
TEST(Modules, BesideKelpakBeforeBuiltInAndOfTheRightMachine) {
  const std::string own = kelpak::OwnLinuxArchitecture();
  const std::string other = own == "x86_64" ? "aarch64" : "x86_64";
  const std::string ownModule = kp::ReadFile(KELSFX_PATH);
  const std::string otherPath = Folder(KELPAK_PATH) + "/kelsfx-" + other;
  if (!kp::Exists(otherPath)) GTEST_SKIP() << otherPath << " was not built";
  const std::string otherModule = kp::ReadFile(otherPath);
  // A module file that differs from the built-in one but is still a program
  // of that machine: the same bytes with some padding at the end.
  const std::string padded = ownModule + std::string(64, '\0');

  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> beside;  // file name, bytes
    std::string sfx;
    std::string module;  // what goes before the archive; "" when kelpak refuses
    std::string error;   // a part of the message then
  } cases[] = {
      {"none beside: the built-in one", {}, "linux", ownModule, ""},
      {"none beside, the other machine", {}, "linux-" + other, otherModule, ""},
      {"kelsfx beside, this machine", {{"kelsfx", padded}}, "linux", padded, ""},
      {"kelsfx beside, named by the architecture", {{"kelsfx", padded}}, "linux-" + own, padded, ""},
      {"kelsfx-ARCH before kelsfx", {{"kelsfx", ownModule}, {"kelsfx-" + own, padded}}, "linux", padded, ""},
      {"kelsfx serves only this machine", {{"kelsfx", padded}}, "linux-" + other, otherModule, ""},
      {"the other machine's module beside", {{"kelsfx-" + other, otherModule + "x"}}, "linux-" + other,
       otherModule + "x", ""},
      {"a module of the wrong machine", {{"kelsfx-" + other, ownModule}}, "linux-" + other, "",
       "is for " + Shown(own) + ", not for " + Shown(other)},
      {"kelsfx of the wrong machine", {{"kelsfx", otherModule}}, "linux", "",
       "is for " + Shown(other) + ", not for " + Shown(own)},
      {"not a program at all", {{"kelsfx-" + own, "#!/bin/sh\n"}}, "linux", "", "is not a program for " + Shown(own)},
      {"an architecture without a module", {}, "linux-arm64", "",
       "no module linux-arm64: the Linux modules are linux-x86_64 and linux-aarch64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kp::TempDir tmp;
    kp::MakeDirs(tmp / "bin");
    kp::MakeDirs(tmp / "app");
    kp::WriteFile(tmp / "app/a.txt", "a\n");
    kp::WriteFile(tmp / "bin/kelpak", kp::ReadFile(KELPAK_PATH));
    ASSERT_EQ(chmod((tmp / "bin/kelpak").c_str(), 0755), 0);
    for (const auto& [name, bytes] : c.beside) kp::WriteFile(tmp / ("bin/" + name), bytes);
    kp::RunResult a = kp::Run(tmp / "bin/kelpak", {"a", "--sfx=" + c.sfx, "setup.run", "app/"}, tmp.path());
    if (c.module.empty()) {
      EXPECT_EQ(a.code, 2) << a.err;
      EXPECT_NE(a.err.find(c.error), std::string::npos) << a.err;
      EXPECT_FALSE(kp::Exists(tmp / "setup.run"));
      continue;
    }
    ASSERT_EQ(a.code, 0) << a.err;
    const std::string made = kp::ReadFile(tmp / "setup.run");
    ASSERT_GT(made.size(), c.module.size());
    EXPECT_TRUE(made.compare(0, c.module.size(), c.module) == 0);
    // The archive starts right after the module.
    EXPECT_EQ(made.compare(c.module.size(), 4, "Kel!"), 0);
  }
}

std::string Header(std::initializer_list<std::pair<size_t, std::string>> parts, size_t size = 128) {
  std::string h(size, '\0');
  for (const auto& [at, bytes] : parts) h.replace(at, bytes.size(), bytes);
  return h;
}

TEST(Modules, DescribeReadsTheProgramHeader) {
  const std::string elf = "\x7F" "ELF\x02\x01";   // 64-bit, little-endian
  const std::string elfBig = "\x7F" "ELF\x02\x02";  // 64-bit, big-endian
  // "MZ", e_lfanew = 0x40, "PE\0\0" there and the machine after it.
  auto pe = [](const std::string& machine) {
    return Header({{0, "MZ"}, {0x3C, std::string("\x40\0\0\0", 4)}, {0x40, std::string("PE\0\0", 4) + machine}});
  };
  struct Case {
    std::string bytes;
    std::string shown;
  } cases[] = {
      {Header({{0, elf}, {18, std::string("\x3E\0", 2)}}), "Linux x86-64"},
      {Header({{0, elf}, {18, std::string("\xB7\0", 2)}}), "Linux aarch64"},
      {Header({{0, elfBig}, {18, std::string("\0\xB7", 2)}}), "Linux aarch64"},
      {Header({{0, elf}, {18, std::string("\x03\0", 2)}}), "Linux x86"},
      {Header({{0, elf}, {18, std::string("\x63\0", 2)}}), "Linux (ELF machine 99)"},
      {Header({{0, elf}}, 19), "unknown"},  // cut before e_machine
      {pe(std::string("\x4C\x01", 2)), "Windows x86"},
      {pe(std::string("\x64\x86", 2)), "Windows x64"},
      {pe(std::string("\x64\xAA", 2)), "Windows ARM64"},
      {pe(std::string("\xC0\x01", 2)), "Windows (machine 0x01C0)"},
      {Header({{0, "MZ"}, {0x3C, std::string("\xF0\0\0\0", 4)}}), "unknown"},  // e_lfanew past the end
      {Header({{0, "MZ"}}), "unknown"},                                          // no "PE\0\0"
      {"#!/bin/sh\necho hello\n", "unknown"},
      {"", "unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kelpak::DescribeModule(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.shown)
        << c.shown;
  }
  // The modules this build made.
  const std::string native = kp::ReadFile(KELSFX_PATH);
  EXPECT_EQ(kelpak::DescribeModule(reinterpret_cast<const uint8_t*>(native.data()), native.size()),
            Shown(kelpak::OwnLinuxArchitecture()));
}

}  // namespace
