/*
 * Edits a Windows self-extractor module for a publisher: switches are parsed into
 * PublisherOptions, the archive script is read for its title, temporary mode and install place,
 * and the module's resources are rewritten with an execution level, version information and an
 * icon. ApplyPublisherOptions edits a copy of the resource list and writes the module anew for
 * each trial, leaving out icon images largest first until the result fits maxSize.
 * StampInstallerChecksum works on the finished installer file, since the PE checksum covers every
 * byte of it.
 */
#include "kelpak/cli/publisher.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>

#include "kelpak/sys/archsys.h"
#include "lib/format/script.h"

namespace kelpak {

namespace {

// The values --execution-level accepts, compared as exact text, so case matters.
constexpr const char* kLevels[] = {"asInvoker", "highestAvailable", "requireAdministrator"};

}  // namespace

// True when any version text is set; the icon and execution level do not count here.
bool PublisherOptions::versionGiven() const {
  const VersionInfo& v = version;
  return !v.productName.empty() || !v.productVersion.empty() || !v.fileVersion.empty() || !v.companyName.empty() ||
         !v.fileDescription.empty() || !v.legalCopyright.empty() || !v.originalFilename.empty();
}

std::optional<std::string> ParsePublisherSwitch(const std::vector<std::string>& args, size_t& i,
                                                PublisherOptions& o) {
  // Each switch is paired with the field it fills; the pointer also tells below which fields get
  // the version and level checks.
  struct Text {
    const char* name;
    std::string* field;
  } texts[] = {
      {"--icon", &o.icon},
      {"--product-name", &o.version.productName},
      {"--product-version", &o.version.productVersion},
      {"--file-version", &o.version.fileVersion},
      {"--company", &o.version.companyName},
      {"--description", &o.version.fileDescription},
      {"--copyright", &o.version.legalCopyright},
      {"--original-filename", &o.version.originalFilename},
      {"--execution-level", &o.executionLevel},
  };
  const std::string& a = args[i];
  for (const Text& t : texts) {
    std::string name = t.name;
    std::string value;
    // "--icon x.ico" takes the next argument and advances i; "--icon=x.ico" takes the text after
    // '='. An argument that merely starts with a name, such as "--iconic", matches neither and
    // goes on to the next entry.
    if (a == name) {
      if (i + 1 >= args.size()) return name + " needs a value";
      value = args[++i];
    } else if (a.rfind(name + "=", 0) == 0) {
      value = a.substr(name.size() + 1);
    } else {
      continue;
    }
    // Holds for both forms, so "--company=" is refused like a missing value.
    if (value.empty()) return name + " needs a value";
    if (t.field == &o.version.productVersion || t.field == &o.version.fileVersion) {
      // parts only checks the form; the text is stored as the user gave it.
      uint16_t parts[4];
      if (!ParseVersionNumber(value, parts))
        return name + " takes a version of one to four numbers up to 65535, such as 2.1 or 2.1.0.7";
    }
    if (t.field == &o.executionLevel &&
        std::find_if(std::begin(kLevels), std::end(kLevels), [&](const char* l) { return value == l; }) ==
            std::end(kLevels))
      return name + " takes asInvoker, highestAvailable or requireAdministrator";
    *t.field = value;
    // "" tells the caller the switch was taken; nullopt below means args[i] is no publisher switch
    // at all.
    return "";
  }
  return std::nullopt;
}

ScriptFacts ReadScriptFacts(const std::string& script) {
  // Read as the Windows module reads it (a path buffer of 1024 bytes): a
  // line the module ignores sets nothing here either.
  ScriptFacts facts;
  // Sized as ScriptLineSize gives for a 1024-byte path buffer, plus one byte.
  const int lineSize = ScriptLineSize(1024);
  std::vector<char> buffer(size_t(lineSize) + 1);
  ScriptCursor cursor = StartScript(script.c_str());
  ScriptLine line;
  // Later lines overwrite earlier ones: the last Title= and the last Path= decide.
  while (NextScriptLine(cursor, buffer.data(), lineSize, &line)) {
    if (line.known == SCRIPT_TITLE) {
      facts.title = line.value;
    } else if (line.known == SCRIPT_TEMPMODE) {
      facts.tempMode = true;
    } else if (line.known == SCRIPT_PATH) {
      // An empty Path= value counts as not below Program Files.
      facts.belowProgramFiles = line.value[0] != 0 && ScriptPathPlaceOf(line.value) == SCRIPT_PATH_BELOW_PROGRAM_FILES;
    }
  }
  return facts;
}

std::string DefaultExecutionLevel(const ScriptFacts& facts) {
  // Only a Path= below Program Files without TempMode asks for the administrator.
  return facts.belowProgramFiles && !facts.tempMode ? "requireAdministrator" : "asInvoker";
}

PublishResult ApplyPublisherOptions(std::vector<uint8_t>& module, const PublisherOptions& options,
                                    const ScriptFacts& facts, const std::string& archiveName, size_t maxSize) {
  PublishResult result;
  std::vector<Resource> resources;
  if (!ReadResources(module, &resources, &result.error)) {
    result.error = "the Windows module's resources cannot be read: " + result.error;
    return result;
  }
  // An explicit --execution-level overrides the level derived from the script.
  const std::string level = options.executionLevel.empty() ? DefaultExecutionLevel(facts) : options.executionLevel;
  bool manifestSet = false;
  for (Resource& r : resources)
    if (r.type.name.empty() && r.type.id == kResourceManifest) manifestSet = SetExecutionLevel(r.data, level) || manifestSet;
  // A module with no manifest that takes the level is accepted only for asInvoker.
  if (!manifestSet && level != "asInvoker") {
    result.error = "the Windows module has no manifest whose execution level could be set";
    return result;
  }
  if (options.versionGiven()) {
    VersionInfo v = options.version;
    // Blank fields are filled: the description from the script title, each version from the other
    // (only --file-version 2.1 sets both to 2.1), the original file name from the installer's
    // name.
    if (v.fileDescription.empty()) v.fileDescription = facts.title;
    if (v.fileVersion.empty()) v.fileVersion = v.productVersion;
    if (v.productVersion.empty()) v.productVersion = v.fileVersion;
    if (v.originalFilename.empty()) v.originalFilename = archiveName;
    // The new version resource takes the language of the version resource it replaces, the last
    // one removed when there are several, else 0x409.
    uint16_t language = 0x409;
    // Every existing version resource is removed before the single new one is added.
    resources.erase(std::remove_if(resources.begin(), resources.end(),
                                   [&](const Resource& r) {
                                     bool version = r.type.name.empty() && r.type.id == kResourceVersion;
                                     if (version) language = r.language;
                                     return version;
                                   }),
                    resources.end());
    Resource version;
    version.type = {kResourceVersion, {}};
    version.name = {1, {}};
    version.language = language;
    version.data = BuildVersionResource(v);
    resources.push_back(std::move(version));
  }

  // Without --icon, images stays empty, so most is 0 and at most one build happens.
  std::vector<IconImage> images;
  if (!options.icon.empty()) {
    archsys::FileInfo info;
    std::string error;
    if (!archsys::Look(options.icon, true, info, error)) {
      result.error = "cannot read the icon " + options.icon;
      return result;
    }
    if (info.kind == archsys::Kind::Directory) {
      result.error = "cannot read the icon " + options.icon + ": it is a folder";
      return result;
    }
    // The size first: a file far larger than any icon is not read at all.
    if (info.size > kMaxIconFileSize) {
      // kMaxIconFileSize >> 20 gives the limit in MiB.
      result.error = options.icon + ": the icon file is larger than " + std::to_string(kMaxIconFileSize >> 20) + " MiB";
      return result;
    }
    std::vector<uint8_t> file;
    if (!archsys::ReadWholeFile(options.icon, file, error)) {
      result.error = "cannot read the icon " + options.icon;
      return result;
    }
    std::string why;
    if (!ParseIcoFile(file, &images, &why)) {
      result.error = options.icon + ": " + why;
      return result;
    }
  }
  // The icon's images, all of them, or else without the largest ones until
  // the module fits.  The order in which they are left out is fixed once:
  // largest first, the earlier of two of a size first.  Leaving one more
  // out never makes the module larger, so the fewest to leave out are found
  // by halving the range, a few rewrites whatever the number of images.
  std::vector<size_t> order(images.size());
  // Example: image sizes 300, 900, 300, 50 give order 1, 0, 2, 3, the tie kept in file order by
  // stable_sort.
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return images[a].data.size() > images[b].data.size(); });
  // The module without the first `dropped` images of order; false with the
  // error set when the resources cannot be written.
  auto build = [&](size_t dropped, std::vector<uint8_t>* out) {
    // left marks the images to leave out; kept keeps the remaining ones in the icon file's own
    // order.
    std::vector<bool> left(images.size(), false);
    for (size_t i = 0; i < dropped; ++i) left[order[i]] = true;
    std::vector<IconImage> kept;
    for (size_t i = 0; i < images.size(); ++i)
      if (!left[i]) kept.push_back(images[i]);
    std::vector<Resource> edited = resources;
    // Without --icon the module keeps its own icon resources.
    if (!options.icon.empty()) ReplaceIcons(edited, kept);
    *out = module;
    // Each build starts again from the original module bytes, so a trial never builds on an
    // earlier one.
    if (!WriteResources(*out, edited, &result.error)) {
      result.error = "the Windows module's resources cannot be rewritten: " + result.error;
      return false;
    }
    return true;
  };
  std::vector<uint8_t> out;
  // A build that fails has already put the reason in result.error.
  if (!build(0, &out)) return result;
  size_t dropped = 0;
  if (out.size() > maxSize) {
    // At most all images but the smallest are left out.
    size_t most = images.empty() ? 0 : images.size() - 1;
    // With one image or none, most is 0 and the build without dropping stands; being too large, it
    // leads to the error below.
    if (most > 0 && !build(most, &out)) return result;
    if (out.size() > maxSize) {
      result.error = "the module with " + (options.icon.empty() ? std::string("its resources") : options.icon) +
                     " would be " + std::to_string(out.size()) + " bytes; the self-extractor finds its archive only after a module of at most " +
                     std::to_string(maxSize) + " bytes";
      return result;
    }
    // Leaving out low - 1 images is too large, leaving out high fits (the
    // module in fits).
    size_t low = 1, high = most;
    // fits holds the fitting module with the fewest images left out found so far. Example with
    // most 4: dropping 2 fits, so high becomes 2; dropping 1 does not, so low becomes 2 and the
    // loop ends with 2 left out.
    std::vector<uint8_t> fits = std::move(out);
    while (low < high) {
      size_t middle = low + (high - low) / 2;
      std::vector<uint8_t> attempt;
      if (!build(middle, &attempt)) return result;
      if (attempt.size() <= maxSize) {
        high = middle;
        fits = std::move(attempt);
      } else {
        low = middle + 1;
      }
    }
    dropped = high;
    out = std::move(fits);
  }
  // One note per left-out image, largest first.
  for (size_t i = 0; i < dropped; ++i) {
    // A width or height of 0 in an icon directory stands for 256, as the ICO format defines.
    const IconImage& image = images[order[i]];
    char line[160];
    std::snprintf(line, sizeof line, "%s: the %dx%d image (%zu bytes%s) is left out: the module must stay within %zu bytes",
                  options.icon.c_str(), image.width ? image.width : 256, image.height ? image.height : 256,
                  image.data.size(), image.png() ? ", PNG" : "", maxSize);
    result.notes.push_back(line);
  }
  // module is replaced only here; every earlier return leaves the caller's bytes as they were.
  module.swap(out);
  return result;
}

// The sum runs over the file in pieces of an even size, so that every piece
// starts on a 16-bit word.
bool StampInstallerChecksum(const std::string& path) {
  // "r+b" opens for reading and writing without truncating, and needs the file to exist.
  FILE* f = archsys::OpenFile(path, "r+b");
  if (!f) return false;
  std::vector<uint8_t> buffer(1 << 20);
  // The checksum field's offset is found in the first 4096 bytes; 0 means none was found and the
  // file is left unchanged.
  uint32_t at = PeChecksumOffset(buffer.data(), fread(buffer.data(), 1, 4096, f));
  if (!at || fseek(f, 0, SEEK_SET) != 0) {
    fclose(f);
    return false;
  }
  uint64_t sum = 0, length = 0;
  bool ok = true;
  // fread fills whole 1 MiB pieces except at the end of the file, so only the last piece can be of
  // odd length; its final byte is summed as a low byte with a zero high byte.
  for (size_t n; (n = fread(buffer.data(), 1, buffer.size(), f)) > 0;) {
    for (size_t i = 0; i < n; i += 2) {
      uint64_t position = length + i;
      uint32_t word = buffer[i] | (i + 1 < n ? buffer[i + 1] << 8 : 0);
      // The four bytes of the checksum field count as zero, so an old value does not enter the new
      // sum.
      if (position >= at && position < uint64_t(at) + 4) word = 0;
      sum += word;
      // Folding the carry back keeps the sum small at each step: 0xFFFF + 0x0002 = 0x10001 folds
      // to 0x0002.
      sum = (sum & 0xFFFF) + (sum >> 16);
    }
    length += n;
  }
  if (ferror(f)) ok = false;
  sum = (sum & 0xFFFF) + (sum >> 16);
  // The folded 16-bit sum plus the file's length in bytes.
  uint32_t checksum = uint32_t(sum + length);
  // Stored little-endian, low byte first.
  uint8_t field[4] = {uint8_t(checksum), uint8_t(checksum >> 8), uint8_t(checksum >> 16), uint8_t(checksum >> 24)};
  ok = ok && fseek(f, long(at), SEEK_SET) == 0 && fwrite(field, 1, 4, f) == 4;
  // The result of fclose counts too, so a write that fails when flushed at close reports false.
  return fclose(f) == 0 && ok;
}

}  // namespace kelpak
