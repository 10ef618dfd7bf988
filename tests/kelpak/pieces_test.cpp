// The archiver's small pieces: volume names as the extractor derives them,
// the conversion of host names into archive names (and their refusal),
// local DOS times, and the command line.
#include <gtest/gtest.h>

#include "kelpak/cli/cli.h"
#include "kelpak/names/charset.h"
#include "kelpak/names/dostime.h"
#include "kelpak/names/volume_names.h"

#include "kp.h"

using namespace kelpak;

// The cases show how the next volume name is derived. An extension that is not a count (exe, EXE,
// kel, or none) starts at k00. An extension with a count goes up by one, and after 99 its letter
// advances, as in k99 to l00. A short or long extension keeps its first letter and restarts at 00.
// In k123 only the two characters after the letter count, so the trailing 3 stays and the result
// is k133. A dot in a directory name, as in d.1/, is never taken for the extension.
TEST(VolumeNames, FollowTheExtractorsNamingRule) {
  struct Case {
    const char* from;
    const char* to;
  } cases[] = {
      {"x.exe", "x.k00"},   {"x.EXE", "x.k00"},   {"x.kel", "x.k00"},   {"x.", "x.k00"},
      {"x.k00", "x.k01"},   {"x.k09", "x.k10"},   {"x.k99", "x.l00"},   {"x.999", "x.A00"},
      {"x.a1", "x.a00"},    {"x.abcd", "x.a00"},  {"x.k123", "x.k133"}, {"setup.run", "setup.r00"},
      {"d.1/x.kel", "d.1/x.k00"},
  };
  // Streaming c.from names the failing input, since one loop checks every case.
  for (const Case& c : cases) EXPECT_EQ(NextVolumeName(c.from), c.to) << c.from;
}

// The count runs through the letters and stops after z99 and Z99: the next
// character codes ('{', '|', '[', '\\') are no letters, and some no part of
// a Windows name.
TEST(VolumeNames, EndAfterTheLastLetter) {
  struct Case {
    const char* from;
    const char* to;  // "": no next name
  } cases[] = {
      {"v.y99", "v.z00"}, {"v.z00", "v.z01"}, {"v.z98", "v.z99"}, {"v.z99", ""},   {"d.1/v.z99", ""},
      {"v.Y99", "v.Z00"}, {"v.Z99", ""},      {"v.999", "v.A00"}, {"v.z993", ""},  {"v.Z09", "v.Z10"},
  };
  for (const Case& c : cases) EXPECT_EQ(NextVolumeName(c.from), c.to) << c.from;
  // From a self-extractor's name, the names run out after 1,600 volumes
  // past the first (k00 to z99), never reaching a name that is not one.
  std::string name = "setup.exe";
  int count = 0;
  for (std::string next = NextVolumeName(name); !next.empty(); next = NextVolumeName(name)) {
    name = next;
    // name[size - 3] is the extension's first character, the one that carries the letter.
    ASSERT_TRUE(isalnum(uint8_t(name[name.size() - 3]))) << name;
    // The bound stops the test if the names never ran out, instead of letting it loop without end.
    ASSERT_LT(++count, 100000);
  }
  EXPECT_EQ(name, "setup.z99");
  EXPECT_EQ(count, 1600);
}

TEST(VolumeNames, ASelfExtractorIsFollowedByK00ToK99ThenL00) {
  std::string name = "dir.v2/setup.exe";
  // There are 101 steps: the first gives k00, the next 99 reach k99, and the last gives l00; the
  // dot in dir.v2 is not taken for the extension.
  for (int i = 0; i <= 100; ++i) name = NextVolumeName(name);
  EXPECT_EQ(name, "dir.v2/setup.l00");
  // A name without an extension gets .kel, while a name that has one (setup.exe) is kept as given.
  EXPECT_EQ(FirstVolumeName("dir.v2/setup"), "dir.v2/setup.kel");
  EXPECT_EQ(FirstVolumeName("setup.exe"), "setup.exe");
}

TEST(Names, AcceptedNamesBecomeCodePage437) {
  struct Case {
    const char* utf8;
    const char* oem;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"caf\xC3\xA9.txt", "caf\x82.txt"},            // é
      {"na\xC3\xAFve \xC3\x9C" "ber", "na\x8Bve \x9A" "ber"},  // ï, Ü
      {"\xC3\x9F\xC2\xB5", "\xE1\xE6"},               // ß µ
      {"a b+c=d,e;f[g]", "a b+c=d,e;f[g]"},
  };
  for (const Case& c : cases) {
    Converted r = NameComponentToOem(c.utf8);
    EXPECT_TRUE(r.ok()) << c.utf8 << ": " << r.error;
    EXPECT_EQ(r.bytes, c.oem) << c.utf8;
    // ShowName turns the code page 437 bytes back into the original UTF-8, so every accepted name
    // makes the round trip.
    EXPECT_EQ(ShowName(r.bytes), c.utf8);
  }
}

TEST(Names, UnrepresentableNamesAreRefusedWithTheReason) {
  struct Case {
    std::string utf8;
    const char* reason;
  } cases[] = {
      {"back\\slash", "'\\'"},
      {"euro\xE2\x82\xAC", "code page 437"},        // € is not in code page 437
      {"alpha\xCE\xB1", "code page 1252"},          // α is, but would not come back
      {"box\xE2\x95\x94", "code page 1252"},        // ╔ likewise
      {"tab\there", "control character"},
      {"bad\xC3", "UTF-8"},
      {"over\xC0\xAFlong", "UTF-8"},
  };
  for (const Case& c : cases) {
    Converted r = NameComponentToOem(c.utf8);
    EXPECT_FALSE(r.ok()) << c.utf8;
    // Only a fragment of the message is checked, so the reason must appear somewhere in r.error.
    EXPECT_NE(r.error.find(c.reason), std::string::npos) << c.utf8 << ": " << r.error;
  }
}

TEST(Names, CommentAndPasswordConversions) {
  // CR LF and bare LF line ends both pass through unchanged, and the box-drawing characters map to
  // single code page 437 bytes.
  Converted comment = CommentToOem("Title=Caf\xC3\xA9\r\nText=\xE2\x95\x94\xE2\x95\x90\n");
  ASSERT_TRUE(comment.ok()) << comment.error;
  EXPECT_EQ(comment.bytes, "Title=Caf\x82\r\nText=\xC9\xCD\n");
  Converted bad = CommentToOem("Title=a\nText=\xE2\x82\xAC\n");
  // The € sits on the second line, so the error must name that line and not only the character.
  EXPECT_NE(bad.error.find("line 2"), std::string::npos) << bad.error;

  // The extractor's password prompt gives code page 1252 bytes.
  Converted pw = PasswordToAnsi("p\xC3\xA4ss\xE2\x82\xAC");
  ASSERT_TRUE(pw.ok());
  EXPECT_EQ(pw.bytes, "p\xE4ss\x80");
  EXPECT_FALSE(PasswordToAnsi("\xCE\xB1").ok());
}

TEST(DosTime, LocalTimeToTwoSecondsAndClampedToTheFieldsRange) {
  // For 2024-02-29, the date word is (44 << 9 | 2 << 5 | 29). The time word stores seconds halved,
  // so 31 becomes 15 and reads back as 30, one second less.
  time_t t = kp::LocalTime(2024, 2, 29, 13, 45, 31);
  uint32_t dos = DosFromTime(t);
  EXPECT_EQ(dos >> 16, uint32_t((2024 - 1980) << 9 | 2 << 5 | 29));
  EXPECT_EQ(dos & 0xFFFF, uint32_t(13 << 11 | 45 << 5 | 15));  // 31 s rounds down to 30
  EXPECT_EQ(TimeFromDos(dos), t - 1);
  // Times before 1980 clamp to the earliest date: year 0, month 1 (1 << 5) and day 1 give 0x21 in
  // the high word.
  EXPECT_EQ(DosFromTime(kp::LocalTime(1975, 6, 1, 0, 0, 0)), 0x00210000u);  // 1980-01-01
  // Times past the range clamp to year field 127, the largest 7-bit value, which is 1980 + 127 =
  // 2107.
  EXPECT_EQ(DosFromTime(kp::LocalTime(2150, 1, 1, 0, 0, 0)) >> 25, 127u);   // 2107
  // Zero holds month 0 and day 0, which is no date, so TimeFromDos gives -1.
  EXPECT_EQ(TimeFromDos(0), -1);
  // The buffer holds the 19 characters of "YYYY-MM-DD HH:MM:SS" plus the terminating NUL.
  char text[20];
  FormatDos(dos, text);
  EXPECT_STREQ(text, "2024-02-29 13:45:30");
}

TEST(CommandLine, SwitchesAndArguments) {
  Options o;
  const char* add[] = {"kelpak", "a", "-m5", "-s", "-v", "1440k", "-z", "c.txt", "--sfx=linux", "out.run", "dir", "f"};
  // ParseCommandLine returns no message on success, so a false result means the parse succeeded.
  // The size "1440k" is read in units of 1024.
  ASSERT_FALSE(ParseCommandLine(12, add, o));
  EXPECT_EQ(o.command, Command::Add);
  EXPECT_EQ(o.level, 5);
  EXPECT_EQ(o.solid, true);
  EXPECT_EQ(o.volumeSize, 1440u * 1024);
  EXPECT_EQ(o.commentFile, "c.txt");
  EXPECT_EQ(*o.sfx, "linux");
  EXPECT_EQ(o.archive, "out.run");
  EXPECT_EQ(o.inputs, (std::vector<std::string>{"dir", "f"}));

  Options x;
  const char* extract[] = {"kelpak", "x", "--overwrite=never", "-o", "dest", "--password-file", "pw", "a.kel"};
  ASSERT_FALSE(ParseCommandLine(8, extract, x));
  EXPECT_EQ(x.overwrite, Overwrite::Never);
  EXPECT_EQ(x.outputDir, "dest");
  EXPECT_EQ(x.passwordFile, "pw");

  for (const char* threads : {"-j3", "--threads=3"}) {
    Options j;
    const char* args[] = {"kelpak", "a", threads, "a.kel", "d"};
    // The attached form -j3 and the long form --threads=3 must set the same field.
    ASSERT_FALSE(ParseCommandLine(5, args, j)) << threads;
    EXPECT_EQ(j.threads, 3) << threads;
  }
  Options j;
  const char* spaced[] = {"kelpak", "a", "-j", "12", "a.kel", "d"};
  ASSERT_FALSE(ParseCommandLine(6, spaced, j));
  EXPECT_EQ(j.threads, 12);
}

TEST(CommandLine, MistakesAreNamed) {
  struct Case {
    std::vector<const char*> args;
    const char* reason;
  } cases[] = {
      {{"kelpak", "a", "-psecret", "a.kel", "d"}, "never given on the command line"},
      {{"kelpak", "a", "a.kel"}, "nothing to add"},
      {{"kelpak", "a", "-v", "12q", "a.kel", "d"}, "bad volume size"},
      {{"kelpak", "a", "-v", "0", "a.kel", "d"}, "bad volume size"},
      {{"kelpak", "l", "-s", "a.kel"}, "belong to the command a"},
      {{"kelpak", "t", "-y", "a.kel"}, "belong to the command x"},
      {{"kelpak", "q", "a.kel"}, "unknown command"},
      {{"kelpak", "a", "--frobnicate", "a.kel", "d"}, "unknown switch"},
      {{"kelpak", "x", "a.kel", "extra"}, "unexpected argument"},
      {{"kelpak", "a", "-p", "--password-file", "f", "a.kel", "d"}, "exclude each other"},
      {{"kelpak", "a", "--audio=loud", "a.kel", "d"}, "--audio"},
      {{"kelpak", "a", "-j", "0", "a.kel", "d"}, "-j needs a number"},
      {{"kelpak", "a", "--threads=two", "a.kel", "d"}, "-j needs a number"},
      {{"kelpak", "t", "-j2", "a.kel"}, "belong to the command a"},
  };
  for (const Case& c : cases) {
    Options o;
    auto error = ParseCommandLine(int(c.args.size()), c.args.data(), o);
    // Every case has at least three arguments, so c.args[2] always exists for the failure message.
    ASSERT_TRUE(error) << c.args[1] << " " << c.args[2];
    EXPECT_NE(error->find(c.reason), std::string::npos) << *error;
  }
  // Size suffixes are powers of 1024 in either letter case, and a bare number counts bytes.
  EXPECT_EQ(ParseSize("2g"), 2ull << 30);
  EXPECT_EQ(ParseSize("100M"), 100ull << 20);
  EXPECT_EQ(ParseSize("1000"), 1000u);
}
