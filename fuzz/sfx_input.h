// The input of the whole-run fuzz target: how one byte string becomes a
// self-extracting file with its further volumes, the user's answers and
// the faults of one run.  The seed generator writes inputs in this form.
//
//   [0]    flags: 1 the user's files a.txt, dir\b.txt and keep.txt are in
//          the start folder and in C:\dest; 2 drive C is removable (disk
//          prompts); 4 the Program Files folder is known
//   [1]    fault kind (memfs::Fault, modulo 7) and [2] its parameter
//   [3,4]  the pump at which the user presses Cancel (little-endian, 0 never)
//   [5]    n, the number of answer bytes, and [6 .. 6+n) the answers
//   then   volumes: a 3-byte little-endian length and that many bytes, as
//          often as the input lasts (the last volume takes what is left).
//          The first is C:\src\setup.exe, the others setup.k00, setup.k01...
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kelfuzz {

struct SfxInput {
  uint8_t flags = 0;
  uint8_t fault = 0;
  uint8_t faultParameter = 0;
  uint16_t cancelAtPump = 0;
  std::vector<uint8_t> answers;
  std::vector<std::vector<uint8_t>> volumes;
};

constexpr uint8_t kUserFiles = 1;
constexpr uint8_t kRemovable = 2;
constexpr uint8_t kProgramFiles = 4;

inline std::vector<uint8_t> Encode(const SfxInput& in) {
  std::vector<uint8_t> out = {in.flags, in.fault, in.faultParameter, uint8_t(in.cancelAtPump),
                              uint8_t(in.cancelAtPump >> 8), uint8_t(in.answers.size())};
  out.insert(out.end(), in.answers.begin(), in.answers.begin() + (in.answers.size() & 0xFF));
  for (const auto& v : in.volumes) {
    size_t n = v.size();
    out.push_back(uint8_t(n));
    out.push_back(uint8_t(n >> 8));
    out.push_back(uint8_t(n >> 16));
    out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}

// Volume file names: index 0 is the module, then setup.k00 ...
inline std::string VolumePath(size_t index) {
  if (index == 0) return "C:\\src\\setup.exe";
  char name[32];
  snprintf(name, sizeof name, "C:\\src\\setup.k%02u", unsigned(index - 1));
  return name;
}

// Answer helpers: the start dialog reads one byte per turn (0 Extract,
// 2 Browse, 3 Cancel), a password prompt a length byte and the characters.
constexpr uint8_t kPressExtract = 0;
constexpr uint8_t kPressCancel = 3;
inline void AddPassword(std::vector<uint8_t>& answers, const std::string& password) {
  answers.push_back(uint8_t(password.size()));
  answers.insert(answers.end(), password.begin(), password.end());
}

}  // namespace kelfuzz
