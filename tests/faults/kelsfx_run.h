// Runs the real Linux module (kelsfx) with an archive appended, as a user
// would: in a private folder, with its answers on stdin (one line per
// prompt), optionally under a file-size limit (a full disk).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kelpak/write/writer.h"

namespace faults {

bool HaveKelsfx();

struct KelsfxRun {
  int status = -1;  // exit code, or 1000 + signal
  std::string out;  // the message list
  std::string err;  // the dialogs
  int ErrorLines() const;
  bool Shows(const std::string& line) const;
};

class KelsfxBox {
 public:
  KelsfxBox();
  ~KelsfxBox();
  KelsfxBox(const KelsfxBox&) = delete;
  KelsfxBox& operator=(const KelsfxBox&) = delete;
  // The module with archive appended as media/setup.exe, and further
  // volumes beside it.
  void Install(const std::vector<ByteVector>& volumes);
  KelsfxRun Run(const std::string& input, uint64_t fileSizeLimit = 0);
  // Every file below root (relative names, '/' between components).
  std::map<std::string, ByteVector> Files(const std::string& under) const;
  const std::string& root() const { return root_; }
  std::string work() const { return root_ + "/work/dest"; }
  std::string media() const { return root_ + "/media"; }
  // Empties the work folder between runs.
  void ClearWork();

 private:
  std::string root_;
};

}  // namespace faults
