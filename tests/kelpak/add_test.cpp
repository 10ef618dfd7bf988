// What kelpak a says when it writes: a note on what the encryption is worth
// whenever it encrypts (and only then).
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

