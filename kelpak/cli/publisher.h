// What a publisher puts into a Windows installer besides the archive: its
// icon, its version information and the execution level its manifest asks
// for.  kelpak edits the module's resources before the archive is appended.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelpak/pe/pe_resources.h"

namespace kelpak {

struct PublisherOptions {
  std::string icon;             // --icon FILE.ico
  VersionInfo version;          // --product-name, --product-version, --file-version, --company,
                                // --description, --copyright, --original-filename
  std::string executionLevel;   // --execution-level=asInvoker|highestAvailable|requireAdministrator
  bool versionGiven() const;
  bool any() const { return !icon.empty() || versionGiven() || !executionLevel.empty(); }
};

// Takes the publisher switch at args[i] (and its value, advancing i).
// Returns nothing when args[i] is not one of them; "" when it was taken;
// else the reason it is wrong.
std::optional<std::string> ParsePublisherSwitch(const std::vector<std::string>& args, size_t& i,
                                                PublisherOptions& options);

// What the script of the archive says that matters here (UTF-8 text).
struct ScriptFacts {
  std::string title;            // Title=
  bool belowProgramFiles = false;  // a Path= that the module puts below Program Files
  bool tempMode = false;        // TempMode
};
ScriptFacts ReadScriptFacts(const std::string& script);

// The level an installer gets without --execution-level: one that installs
// below Program Files (and not into the temporary folder) needs the right to
// write there, so it asks for the administrator; every other runs as its user.
std::string DefaultExecutionLevel(const ScriptFacts& facts);

struct PublishResult {
  std::string error;               // when the module cannot be made so
  std::vector<std::string> notes;  // what was left out, one line each
};

// Edits module (a Windows module's bytes) as options and the script ask.
// archiveName is the installer's file name (the default original file
// name).  The result stays within maxSize bytes: icon images are left out,
// largest first, until it does; when even the smallest does not fit, the
// result names the limit.
PublishResult ApplyPublisherOptions(std::vector<uint8_t>& module, const PublisherOptions& options,
                                    const ScriptFacts& facts, const std::string& archiveName, size_t maxSize);

// Writes the PE checksum of the whole installer file into its header.
bool StampInstallerChecksum(const std::string& path);

}  // namespace kelpak
