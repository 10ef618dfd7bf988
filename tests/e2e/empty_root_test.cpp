// The Linux modules need nothing from the machine but its kernel: an
// installer alone in an otherwise empty root (no C library, no program
// interpreter, no /proc, /dev, /tmp or /etc) extracts itself there, with
// --yes and with its question answered on stdin.  The root is entered as
// `unshare -r chroot ROOT /setup.run ...`.  The module of the other
// architecture runs there through a copy of qemu-user placed beside it,
// itself a static program, so that the root still holds nothing the module
// could lean on.  Skipped where the machine does not let users make a user
// namespace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>

#include "tests/e2e/archives.h"
#include "tests/e2e/sandbox.h"
#include "tests/support/files.h"

namespace e2e {
namespace {

std::string ChrootProgram() {
  for (const char* path : {"/usr/sbin/chroot", "/usr/bin/chroot", "/sbin/chroot", "/bin/chroot"})
    if (access(path, X_OK) == 0) return path;
  return "";
}

// Why `unshare -r chroot` cannot run here, or "" when it can.
std::string EmptyRootUnavailable(Sandbox& box) {
  const std::string chroot = ChrootProgram();
  if (access("/usr/bin/unshare", X_OK) != 0 || chroot.empty()) return "unshare or chroot is not installed";
  RunOptions options;
  options.direct = true;
  options.args = {"-r", chroot, "/", "/bin/true"};
  RunResult r = box.Run("/usr/bin/unshare", options);
  if (r.status != 0) return "user namespaces are not permitted here: " + r.err;
  return "";
}

struct Module {
  const char* what;
  std::string path;
  std::string emulator;  // copied into the root and started with the module, "" for none
};

std::vector<Module> Modules() {
  std::vector<Module> modules = {{"the native module", KELSFX_PATH, ""}};
#ifdef FOREIGN_ARCH
  modules.push_back({"the " FOREIGN_ARCH " module through qemu-user", KELSFX_FOREIGN_PATH, QEMU_FOREIGN_PATH});
#endif
  return modules;
}

// A Linux tree as a Linux installer holds it: a program, a library with a
// relative link to it, an empty folder, names in several scripts.
const char* const kNames[] = {"\xC3\x9C-ber.txt", "\xE6\x97\xA5\xE6\x9C\xAC.txt", "\xCE\xA9mega.txt",
                              "\xE2\x82\xAC" "uro.txt"};

ByteVector UnixTreeArchive() {
  std::vector<Item> items = {UnixFolder("bin"), UnixFile("bin\\tool", "#!/bin/sh\necho tool\n", 0755),
                             UnixFolder("empty"), UnixFolder("lib"), UnixFile("lib\\libfoo.so.1", "library"),
                             UnixLink("lib\\libfoo.so", "libfoo.so.1")};
  for (const char* name : kNames) items.push_back(UnixFile(name, name));
  return Archive(items);
}

TEST(EmptyRoot, InstallerAloneInTheRootExtractsItself) {
  const ByteVector app = Text(40000, 3);
  const ByteVector archive = Archive({File("readme.txt", "Read me.\n"), Folder("bin"),
                                      File("bin/app", std::string(app.begin(), app.end()), true)});
  const ByteVector unixTree = UnixTreeArchive();
  // Started from the root, or from a folder named in another script with
  // a relative target in it: without /proc the module makes its own path
  // absolute from the start folder (unshare's --root and --wd instead of
  // chroot, which always starts in the root).
  const std::string downloads = "/\xD0\x97\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xBA\xD0\xB8";  // Загрузки
  const std::string documents = "\xD0\x94\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\xD1\x8B";  // Документы
  struct Run {
    std::string what;
    std::vector<std::string> args;
    std::string input;
    std::string start;  // the start folder and the installer's, "" for the root
    std::string out;    // where the files land, below the root
  } runs[] = {
      {"--yes --target", {"--yes", "--target", "/out"}, "", "", "/out"},
      {"the destination typed at the question", {}, "/out\n", "", "/out"},
      {"from " + downloads + " with --target " + documents, {"--yes", "--target", documents}, "", downloads,
       downloads + "/" + documents},
  };
  for (const Module& module : Modules()) {
    for (const Run& run : runs) {
      SCOPED_TRACE(std::string(module.what) + ", " + run.what);
      Sandbox box;
      const std::string unavailable = EmptyRootUnavailable(box);
      if (!unavailable.empty()) GTEST_SKIP() << unavailable;

      const std::string root = box.work() + "/root";
      ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
      if (!run.start.empty()) ASSERT_EQ(mkdir((root + run.start).c_str(), 0755), 0);
      const std::string setup = run.start + "/setup.run";
      ByteVector installer = kt::ReadFileBytes(module.path);
      installer.insert(installer.end(), archive.begin(), archive.end());
      kt::WriteFileBytes(root + setup, installer);
      ASSERT_EQ(chmod((root + setup).c_str(), 0755), 0);
      RunOptions options;
      options.direct = true;
      options.input = run.input;
      if (run.start.empty()) options.args = {"-r", ChrootProgram(), root};
      else options.args = {"-r", "--root=" + root, "--wd=" + run.start};
      if (!module.emulator.empty()) {
        kt::WriteFileBytes(root + "/emulator", kt::ReadFileBytes(module.emulator));
        ASSERT_EQ(chmod((root + "/emulator").c_str(), 0755), 0);
        options.args.push_back("/emulator");
      }
      options.args.push_back(setup);
      options.args.insert(options.args.end(), run.args.begin(), run.args.end());

      RunResult r = box.Run("/usr/bin/unshare", options);
      EXPECT_EQ(r.status, 0) << r.Describe();
      EXPECT_EQ(r.Summary(), "2 files, 40009 bytes extracted to " + run.out) << r.Describe();
      Tree tree = Snapshot(root + run.out);
      ASSERT_EQ(tree.size(), 3u) << r.Describe();
      EXPECT_EQ(tree["readme.txt"].content, kt::BytesOf("Read me.\n"));
      EXPECT_TRUE(tree["bin"].directory);
      EXPECT_EQ(tree["bin/app"].content, app);
      // Nothing else was left in the root: the installer and the files
      // (both in the start folder when there is one), and the emulator.
      size_t top = 0;
      for (const auto& [name, node] : Snapshot(root)) top += name.find('/') == std::string::npos;
      EXPECT_EQ(top, (run.start.empty() ? 2u : 1u) + (module.emulator.empty() ? 0u : 1u));
    }
    // The Linux tree comes back as it was: the program still one, the link
    // a link, the empty folder there, every name as it was packed.
    SCOPED_TRACE(std::string(module.what) + ", a Linux tree");
    Sandbox box;
    if (!EmptyRootUnavailable(box).empty()) GTEST_SKIP();
    const std::string root = box.work() + "/root";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ByteVector installer = kt::ReadFileBytes(module.path);
    installer.insert(installer.end(), unixTree.begin(), unixTree.end());
    kt::WriteFileBytes(root + "/setup.run", installer);
    ASSERT_EQ(chmod((root + "/setup.run").c_str(), 0755), 0);
    RunOptions options;
    options.direct = true;
    options.args = {"-r", ChrootProgram(), root};
    if (!module.emulator.empty()) {
      kt::WriteFileBytes(root + "/emulator", kt::ReadFileBytes(module.emulator));
      ASSERT_EQ(chmod((root + "/emulator").c_str(), 0755), 0);
      options.args.push_back("/emulator");
    }
    options.args.insert(options.args.end(), {"/setup.run", "--yes", "--target", "/out"});
    RunResult r = box.Run("/usr/bin/unshare", options);
    EXPECT_EQ(r.status, 0) << r.Describe();
    Tree tree = Snapshot(root + "/out");
    EXPECT_EQ(tree.size(), 6u + std::size(kNames)) << r.Describe();
    EXPECT_TRUE(tree["empty"].directory);
    EXPECT_EQ(tree["bin/tool"].mode & 0111, 0111u);
    EXPECT_TRUE(tree["lib/libfoo.so"].link);
    EXPECT_EQ(tree["lib/libfoo.so"].content, kt::BytesOf("libfoo.so.1"));
    EXPECT_EQ(tree["lib/libfoo.so.1"].content, kt::BytesOf("library"));
    for (const char* name : kNames) EXPECT_EQ(tree[name].content, kt::BytesOf(name)) << name;
  }
}

}  // namespace
}  // namespace e2e
