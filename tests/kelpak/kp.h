// Helpers of the kelpak tests: private folders, runs of the kelpak program,
// folder trees made and compared.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace kp {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct RunResult {
  int code = -1;  // exit status; 128 + signal when killed
  std::string out;
  std::string err;
};

// Runs program with args in cwd, input on stdin; output and errors caught.
RunResult Run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const std::string& input = "");
// kelpak itself.
RunResult Kelpak(const std::vector<std::string>& args, const std::string& cwd, const std::string& input = "");

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
void MakeDirs(const std::string& path);
void RemoveTree(const std::string& path);
void SetTime(const std::string& path, time_t t);
time_t LocalTime(int year, int month, int day, int hour, int minute, int second);
time_t Utc(int year, int month, int day, int hour, int minute, int second);
std::string Pseudo(size_t size, uint32_t seed);  // reproducible bytes that pack a little
std::vector<std::string> ListFiles(const std::string& dir);  // names in dir, sorted
// Whether text holds no byte that steers a terminal (line breaks aside).
bool Printable(const std::string& text);

// A volume made by kelpak without its seal: the seal's block taken out,
// as an archive made before seals (or by another tool) stands.  Fails the
// test when the volume has no seal.
std::string WithoutSeal(const std::string& volume);

// Differences between two trees (content, kind, read-only, last-write time
// to the two seconds the archive keeps), one per line; empty when alike.
std::string CompareTrees(const std::string& expected, const std::string& actual);

}  // namespace kp
