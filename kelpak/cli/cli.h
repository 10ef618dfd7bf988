// The command line: kelpak COMMAND [switches] ARCHIVE [files or folders...]
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelpak/cli/publisher.h"

namespace kelpak {

enum class Command { None, Add, List, Test, Extract, Help, Version };
enum class Overwrite { Ask, Always, Never };

struct Options {
  Command command = Command::None;
  std::string archive;
  std::vector<std::string> inputs;
  int level = 3;                 // -m0..-m5
  // -s, --no-solid; unset: solid for a self-extractor (installers are
  // always extracted whole), the existing archive's kind when adding to
  // one, otherwise not solid.
  std::optional<bool> solid;
  bool askPassword = false;      // -p
  std::string passwordFile;      // --password-file FILE
  uint64_t volumeSize = 0;       // -v SIZE[k|m|g]
  std::string commentFile;       // -z FILE
  std::optional<std::string> sfx;  // --sfx[=MODULE]: "windows", "linux" or a file
  // --append: add to an installer that exists.  Without it, --sfx onto an
  // existing file makes a fresh installer in its place, and an existing
  // installer is not added to.
  bool append = false;
  int audio = -1;                // --audio=auto|on|off
  int threads = 0;                // -j N, --threads N; 0: one per processor
  bool verify = true;            // a: read the archive back before it is put in place (--no-verify)
  std::string outputDir;         // x: -o DIR
  Overwrite overwrite = Overwrite::Ask;  // x: --overwrite=ask|always|never, -y
  bool overwriteGiven = false;
  bool progress = true;          // --no-progress
  PublisherOptions publisher;    // a --sfx (Windows): icon, version information, execution level
};

// Parses argv[1..]; on failure returns the reason (one line) and leaves
// options in an unspecified state.
std::optional<std::string> ParseCommandLine(int argc, const char* const* argv, Options& options);
// "10m" -> 10485760; nothing for a malformed or zero size.
std::optional<uint64_t> ParseSize(const std::string& text);

extern const char kUsage[];

}  // namespace kelpak
