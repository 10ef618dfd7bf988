// What publishers of installers rely on: a signed Windows installer
// (certificate table appended after the archive) still lists and tests
// cleanly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "kp.h"
#include "pack/archive_reader.h"

namespace {

bool HaveWindowsModule(const kp::TempDir& tmp) {
  kp::MakeDirs(tmp / "probe");
  return kp::Kelpak({"a", "--sfx", "probe.exe", "probe"}, tmp.path()).code == 0;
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
}

}  // namespace
