// Installers as publishers ship them, under Wine: made by kelpak with the
// module being driven, then signed with osslsigncode and a throwaway
// certificate.  The signature is appended after the archive; the module
// must read its archive only up to the certificate table its PE header
// names, so the signed installer extracts exactly what the unsigned one
// does, with no error line (an error would keep the Silent run's dialog
// open and the program from ending).  An installer with the publisher's
// icon, version information and execution level (resources rewritten by
// kelpak) starts, shows its dialog and extracts, signed too.  Certificate
// entries that name no table by the rule kelpak reads installers with
// leave the module reading its whole file, as kelpak does.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "kelpak/read/archive_reader.h"
#include "kelpak/pe/pe_image.h"
#include "kelpak/pe/pe_resources.h"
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

TEST(Publishing, IconVersionAndLevelReadBackAndTheInstallerRuns) {
  for (const char* tool : {"osslsigncode", "openssl", "convert"})
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
  Session& w = Session::Get();
  fs::path folder = fs::path(w.Root()) / "cases/publisher";
  fs::remove_all(folder);
  Write(folder / "app/readme.txt", "Read me\r\n");
  Write(folder / "script.txt", "Title=Example App Setup\nPath=.\\out\n");
  fs::create_directories(folder / "run");
  // Four sizes; ImageMagick stores the 256-pixel one as PNG.
  ASSERT_EQ(Shell(folder, "convert -size 256x256 gradient:red-blue -define icon:auto-resize=256,48,32,16 app.ico"), 0)
      << Read(folder / "log");
  ASSERT_EQ(Shell(folder, std::string(KELPAK_PATH) + " a -z script.txt --sfx='" + w.ModuleExe() +
                              "' --icon app.ico --product-name 'Example App' --product-version 2.1.0.7"
                              " --company 'Example Co' --copyright '(c) 2026 Example Co'"
                              " --execution-level=requireAdministrator unsigned.exe app"),
            0)
      << Read(folder / "log");
  ASSERT_EQ(Shell(folder, "openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 "
                          "-subj '/CN=Kelpak test publisher' && "
                          "osslsigncode sign -certs cert.pem -key key.pem -h sha256 -n 'Example App' "
                          "-in unsigned.exe -out run/setup.exe"),
            0)
      << Read(folder / "log");
  EXPECT_EQ(Shell(folder, "osslsigncode verify -CAfile cert.pem -in run/setup.exe"), 0) << Read(folder / "log");

  // The resources as given, read back from the signed installer.
  std::string installer = Read(folder / "run/setup.exe");
  std::vector<uint8_t> bytes(installer.begin(), installer.end());
  std::vector<kelpak::Resource> resources;
  std::string error;
  ASSERT_TRUE(kelpak::ReadResources(bytes, &resources, &error)) << error;
  std::vector<kelpak::IconImage> icon;
  std::string ico = Read(folder / "app.ico");
  ASSERT_TRUE(kelpak::ParseIcoFile(std::vector<uint8_t>(ico.begin(), ico.end()), &icon, &error)) << error;
  int icons = 0, groups = 0;
  for (const auto& r : resources) {
    if (r.type.id == kelpak::kResourceIcon) {
      ++icons;
      ASSERT_LE(r.name.id, icon.size());
      EXPECT_EQ(r.data, icon[r.name.id - 1].data) << "image " << r.name.id;
    }
    if (r.type.id == kelpak::kResourceGroupIcon) {
      ++groups;
      EXPECT_EQ(r.name.id, 100);
    }
    if (r.type.id == kelpak::kResourceVersion) {
      EXPECT_EQ(kelpak::VersionString(r.data, "ProductName"), "Example App");
      EXPECT_EQ(kelpak::VersionString(r.data, "ProductVersion"), "2.1.0.7");
      EXPECT_EQ(kelpak::VersionString(r.data, "CompanyName"), "Example Co");
      EXPECT_EQ(kelpak::VersionString(r.data, "FileDescription"), "Example App Setup");
    }
    if (r.type.id == kelpak::kResourceManifest) {
      EXPECT_NE(std::string(r.data.begin(), r.data.end()).find("level=\"requireAdministrator\""), std::string::npos);
    }
  }
  EXPECT_EQ(icons, 4);
  EXPECT_EQ(groups, 1);

  // It starts, with the script's caption and the new icon (see the
  // screenshot), and extracts.
  pid_t pid = w.Run((folder / "run/setup.exe").string(), (folder / "run").string());
  ASSERT_TRUE(w.WaitWindow("Example App Setup", 60000)) << "no start dialog";
  w.Shot("Example App Setup", "publisher_installer");
  w.Press("Example App Setup", 1);
  bool ended = w.WaitExit(pid, 60000);
  if (!ended) w.Kill(pid);
  ASSERT_TRUE(ended) << "the installer did not end";
  EXPECT_EQ(Files(folder / "run/out/app"), Files(folder / "app"));
}

// The certificate entry of the module's own header, as a tool or an
// attacker may have written it: the module reads as far as kelpak does.
// An entry that starts inside the archive and runs past the end of the
// file, one not on 8 bytes, or one inside the module names no table: the
// whole file is read and everything extracts, as kelpak t passes it.  An
// entry that passes the rule inside the archive cuts it short for both.
TEST(Publishing, CertificateEntriesAreReadAsKelpakReadsThem) {
  Session& w = Session::Get();
  fs::path folder = fs::path(w.Root()) / "cases/certificates";
  fs::remove_all(folder);
  Write(folder / "app/readme.txt", "Read me\r\n");
  std::string data;
  for (uint32_t i = 0, x = 777; i < 60000; ++i) data += char((x = x * 1103515245u + 12345u) >> 24);
  Write(folder / "app/data.bin", data);
  ASSERT_EQ(Shell(folder, std::string(KELPAK_PATH) + " a --sfx='" + w.ModuleExe() + "' setup.exe app"), 0)
      << Read(folder / "log");
  const std::string installer = Read(folder / "setup.exe");
  kelpak::ArchiveListing plain = kelpak::ReadArchive((folder / "setup.exe").string());
  ASSERT_TRUE(plain.found);
  const uint32_t archive = uint32_t(plain.volumes[0].archiveStart), end = uint32_t(installer.size());
  const uint32_t inside = (archive + 64 + 7) / 8 * 8;
  struct Case {
    const char* what;
    uint32_t offset, size;
    bool appendTable;
    bool extracts;  // status 0 and every file out; else status 2
  } cases[] = {
      {"inside the archive, past the end of the file", inside, end - inside + 100, false, true},
      {"inside the archive, not on 8 bytes", inside + 3, end - inside - 3, false, true},
      {"inside the module", 0x400, end - 0x400, false, true},
      {"a table after the archive", end, 16, true, true},
      {"inside the archive, on 8 bytes, within the file", inside, end - inside, false, false},
  };
  auto expected = Files(folder / "app");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = installer + (c.appendTable ? std::string("\x10\0\0\0\0\x02\x02\0certdata", 16) : "");
    kelpak::PeHeaders h;
    ASSERT_TRUE(kelpak::ReadPeHeaders(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &h));
    for (int k = 0; k < 4; ++k) {
      bytes[h.directoryOffset + kelpak::kDirectoryCertificates * 8 + k] = char(c.offset >> (8 * k));
      bytes[h.directoryOffset + kelpak::kDirectoryCertificates * 8 + 4 + k] = char(c.size >> (8 * k));
    }
    fs::path run = folder / ("run-" + std::to_string(n++));
    Write(run / "setup.exe", bytes);
    int kelpakTest = Shell(run, std::string(KELPAK_PATH) + " t setup.exe");
    pid_t pid = w.Run((run / "setup.exe").string(), run.string(), {"/S", "/D=out"});
    int status = w.WaitStatus(pid, 90000);
    if (status == -1) w.Kill(pid);
    if (c.extracts) {
      EXPECT_EQ(kelpakTest, 0) << Read(run / "log");
      EXPECT_EQ(status, 0);
      if (fs::is_directory(run / "out/app")) {
        EXPECT_EQ(Files(run / "out/app"), expected);
      } else {
        ADD_FAILURE() << "nothing extracted";
      }
    } else {
      EXPECT_NE(kelpakTest, 0) << Read(run / "log");
      EXPECT_EQ(status, 2);
    }
  }
}

}  // namespace
