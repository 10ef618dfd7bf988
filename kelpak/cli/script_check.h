// The script of a self-extractor (the archive comment given with -z), read
// as the module will read it: every line it will ignore or take otherwise
// than its author probably meant gets a warning that names the line.
#pragma once
#include <string>
#include <vector>

namespace kelpak {

// text: the script as given (UTF-8); names: the archive names of the
// entries being added ('\' separators, code page 437 or plain ASCII), and
// among them those with an execute bit; linux: the installer is the Linux
// module.  One text per warning, each starting with "line N: ".
std::vector<std::string> CheckScript(const std::string& text, const std::vector<std::string>& names,
                                     const std::vector<std::string>& executables, bool linux);

}  // namespace kelpak
