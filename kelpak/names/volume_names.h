// Names of the volumes of a multi-volume archive, exactly as the
// self-extractor derives them from the first volume's name: name.exe or
// name.kel, then name.k00, name.k01, ... name.k99, name.l00 and so on.
#pragma once
#include <string>

namespace kelpak {

// The host path of the first volume as the extractor will look for it: a
// file-name part without a '.' gets ".kel".
std::string FirstVolumeName(const std::string& path);
// The volume after path; "" when path is the last name the rule gives
// (x.z99, x.Z99: the next would not start with a letter).
std::string NextVolumeName(const std::string& path);

}  // namespace kelpak
