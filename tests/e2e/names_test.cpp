// No entry writes outside the destination, whatever its name: a name that
// still climbs out (or is absolute) after the leading forms are removed is
// refused with a counted error line, like a file that cannot be created;
// the run goes on, and in a solid archive the refused entry is still
// decoded so that the entries after it come out right.  Names the user
// types at Rename are the user's choice.
#include <gtest/gtest.h>

#include "tests/e2e/archives.h"
#include "tests/e2e/sandbox.h"

namespace e2e {
namespace {

using Lines = std::vector<std::string>;

std::string Str(const ByteVector& b) { return std::string(b.begin(), b.end()); }

TEST(Names, UnsafeNamesAreRefused) {
  for (bool solid : {false, true}) {
    SCOPED_TRACE(solid ? "solid" : "not solid");
    std::vector<Item> items = {
        File("..\\..\\evil1.txt", "x", true),    // one "..\" is removed, one stays
        File("\\\\evil2.txt", "x", true),        // one '\' is removed: still absolute
        File("a/../../evil3.txt", "x", true),    // '/' is a separator too
        File("C:..\\..\\evil4.txt", "x", true),  // drive, then one "..\"
        File("ok\\...\\evil5.txt", "x", true),   // dots only: treated as ".."
        Folder("..\\..\\evildir"),
        File("C:\\dir\\safe.txt", "safe\n", true),  // leading forms removed: dir\safe.txt
        File("..\\fine.txt", "fine\n", true),
    };
    Item last;
    last.name = "last.txt";
    last.data = Text(30000, 6);
    last.packed = true;
    items.push_back(last);
    ArchiveOptions options;
    options.solid = solid;
    Sandbox box;
    std::string sfx = box.InstallSfx(Archive(items, options));
    RunResult r = box.Run(sfx, "\n\n");
    ASSERT_EQ(r.status, 1) << r.Describe();
    EXPECT_EQ(r.Report(),
              (Lines{"Extracting ../evil1.txt", "! Cannot create ../evil1.txt", "Extracting /evil2.txt",
                     "! Cannot create /evil2.txt", "Extracting a/../../evil3.txt",
                     "! Cannot create a/../../evil3.txt", "Extracting ../evil4.txt", "! Cannot create ../evil4.txt",
                     "Extracting ok/.../evil5.txt", "! Cannot create ok/.../evil5.txt", "Extracting ../evildir",
                     "! Cannot create folder ../evildir", "Extracting dir/safe.txt", "Extracting fine.txt",
                     "Extracting last.txt"}))
        << r.Describe();
    EXPECT_NE(r.err.find("Errors encountered while performing the operation"), std::string::npos);
    Tree t = Snapshot(box.work());
    EXPECT_EQ(t.size(), 4u);
    EXPECT_EQ(Str(t["dir/safe.txt"].content), "safe\n");
    EXPECT_EQ(Str(t["fine.txt"].content), "fine\n");
    EXPECT_EQ(t["last.txt"].content, last.data);
    // Nothing appeared beside the work folder, nor at the root.
    Tree around = Snapshot(box.work() + "/..");
    for (const auto& [name, node] : around)
      EXPECT_TRUE(name.rfind("work", 0) == 0 || name.rfind("media", 0) == 0 || name == "tmp") << name;
    EXPECT_FALSE(kt::FileExists("/evil2.txt"));
  }
}

TEST(Names, RenameIsTheUsersChoice) {
  Sandbox box;
  std::string sfx = box.InstallSfx(Archive({File("a.txt", "new\n")}));
  kt::WriteFileBytes(box.work() + "/a.txt", kt::BytesOf("old"));
  RunResult r = box.Run(sfx, "\nR\n../outside.txt\n");
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(Str(kt::ReadFileBytes(box.work() + "/../outside.txt")), "new\n") << r.Describe();
  EXPECT_EQ(Str(kt::ReadFileBytes(box.work() + "/a.txt")), "old");
}

}  // namespace
}  // namespace e2e
