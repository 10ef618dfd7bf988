// Installers as publishers ship them, under Wine: made by kelpak with the
// module being driven, then signed with osslsigncode and a throwaway
// certificate.  The signature is appended after the archive; the module
// must read its archive only up to the certificate table its PE header
// names, so the signed installer extracts exactly what the unsigned one
// does, with no error line (an error would keep the Silent run's dialog
// open and the program from ending).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "tests/wine/wine_session.h"

namespace {

namespace fs = std::filesystem;
using wine::Session;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs a shell command in folder; its output goes to folder/log.
int Shell(const fs::path& folder, const std::string& command) {
  std::string line = "cd '" + folder.string() + "' && (" + command + ") >>log 2>&1";
  int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Have(const char* tool) { return Shell("/", std::string("command -v ") + tool + " >/dev/null") == 0; }

// Every regular file below root, relative name -> bytes.
std::map<std::string, std::string> Files(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = Read(e.path());
  return files;
}

// Runs an installer whose script says Silent and waits for it to end.
void RunSilent(const fs::path& folder, const std::string& exe) {
  Session& w = Session::Get();
  pid_t pid = w.Run((folder / exe).string(), folder.string());
  bool ended = w.WaitExit(pid, 90000);
  if (!ended) w.Kill(pid);
  ASSERT_TRUE(ended) << exe << " did not end: an error kept its dialog open";
}

TEST(Publishing, SignedInstallerExtractsAsTheUnsignedOneDoes) {
  for (const char* tool : {"osslsigncode", "openssl"})
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
  fs::path folder = fs::path(Session::Get().Root()) / "cases/signed";
  fs::remove_all(folder);
  std::string data;
  for (uint32_t i = 0, x = 12345; i < 300000; ++i) {
    x = x * 1103515245u + 12345u;
    data += char(i % 7 ? 'a' + (x >> 27) : x >> 24);
  }
  Write(folder / "app/readme.txt", "Read me\r\n");
  Write(folder / "app/lib/data.bin", data);
  Write(folder / "script.txt", "Silent\nPath=.\\out\n");
  ASSERT_EQ(Shell(folder, std::string(KELPAK_PATH) + " a -z script.txt --sfx='" + Session::Get().ModuleExe() +
                              "' setup.exe app"),
            0)
      << Read(folder / "log");
  // A throwaway self-signed certificate, and the signature appended.
  ASSERT_EQ(Shell(folder, "openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 "
                          "-subj '/CN=Kelpak test publisher'"),
            0)
      << Read(folder / "log");
  ASSERT_EQ(Shell(folder, "osslsigncode sign -certs cert.pem -key key.pem -h sha256 -n 'Kelpak test' "
                          "-in setup.exe -out signed.exe"),
            0)
      << Read(folder / "log");
  EXPECT_EQ(Shell(folder, "osslsigncode verify -CAfile cert.pem -in signed.exe"), 0) << Read(folder / "log");
  std::string unsignedBytes = Read(folder / "setup.exe"), signedBytes = Read(folder / "signed.exe");
  ASSERT_GT(signedBytes.size(), unsignedBytes.size());

  fs::create_directories(folder / "run-unsigned");
  fs::create_directories(folder / "run-signed");
  fs::copy_file(folder / "setup.exe", folder / "run-unsigned/setup.exe");
  fs::copy_file(folder / "signed.exe", folder / "run-signed/setup.exe");
  RunSilent(folder / "run-unsigned", "setup.exe");
  RunSilent(folder / "run-signed", "setup.exe");
  auto expected = Files(folder / "app");
  EXPECT_EQ(Files(folder / "run-unsigned/out/app"), expected);
  EXPECT_EQ(Files(folder / "run-signed/out/app"), expected);
}

}  // namespace
