/*
 * Turns kelpak's arguments into an Options value and checks them. ParseCommandLine reads switches
 * and plain words in any order, with "--" ending the switches. The first plain word becomes the
 * command, the second the archive and the rest the inputs. It then rejects switches that don't
 * belong to the chosen command. It returns an error message to print, or nullopt when the options
 * are ready to use or when help or version was asked for; ParseSize converts the -v value.
 */
#include "kelpak/cli/cli.h"

#include <cctype>

namespace kelpak {

// The help text; its switch names and defaults are the ones ParseCommandLine below accepts and
// checks against.
const char kUsage[] =
    "usage: kelpak COMMAND [switches] ARCHIVE [files or folders...]\n"
    "\n"
    "commands:\n"
    "  a   add files and folders to a new or an existing archive\n"
    "  l   list the entries\n"
    "  t   test: decode every entry and check every CRC, writing nothing\n"
    "  x   extract into the current folder (or -o DIR)\n"
    "\n"
    "switches for a:\n"
    "  -m0 .. -m5          store (-m0) or pack, fastest (-m1) to best (-m5); default -m3\n"
    "  -s                  solid: each entry goes on from the one before (smaller, one\n"
    "                      stream); the default for self-extractors, which are always\n"
    "                      extracted whole\n"
    "  --no-solid          not solid: each entry packed on its own (the default for\n"
    "                      plain archives)\n"
    "  -p                  encrypt; asks for the password twice, without echo\n"
    "  --password-file F   encrypt with the password on the first line of F\n"
    "  -v SIZE[k|m|g]      split into volumes of at most SIZE bytes (name.kel or name.exe,\n"
    "                      then name.k00, name.k01, ...)\n"
    "  -z FILE             archive comment: the self-extractor's script (UTF-8 text)\n"
    "  --sfx[=MODULE]      make a self-extracting program: the Windows module (default,\n"
    "                      name.exe), --sfx=linux for the Linux module of this machine's\n"
    "                      architecture, --sfx=linux-x86_64 or --sfx=linux-aarch64 for\n"
    "                      either, or a module file; an archive or installer of that\n"
    "                      name is replaced by the new installer, any other file is\n"
    "                      left alone\n"
    "  --append            add to the installer that exists (an installer is never added\n"
    "                      to without it)\n"
    "  --icon FILE.ico     the Windows installer's icon (every size in the file that fits)\n"
    "  --product-name T, --product-version V, --file-version V, --company T,\n"
    "  --description T, --copyright T, --original-filename N\n"
    "                      the Windows installer's version information\n"
    "  --execution-level=asInvoker|highestAvailable|requireAdministrator\n"
    "                      what its manifest asks for (default: requireAdministrator when\n"
    "                      the script's Path lies below Program Files, else asInvoker)\n"
    "  --audio=auto|on|off multimedia (audio) packing: chosen where it pays (default),\n"
    "                      always, or never\n"
    "  --no-verify         do not read the archive back (by default every entry is\n"
    "                      decoded and checked before the archive is put in place)\n"
    "  -y                  replace existing files that have the names of the volumes\n"
    "                      (else the archive is not written)\n"
    "  -j N, --threads N   pack on N threads (default: one per processor); the archive\n"
    "                      is the same for any N\n"
    "\n"
    "switches for t and x:\n"
    "  -p                  ask for the password of encrypted entries\n"
    "  --password-file F   read it from the first line of F\n"
    "switches for x:\n"
    "  -o DIR              extract into DIR (created when missing)\n"
    "  --overwrite=ask|always|never\n"
    "                      existing files: ask (on a terminal; never otherwise), replace, keep\n"
    "  -y                  the same as --overwrite=always\n"
    "\n"
    "  --no-progress       no progress bar (it is shown only on a terminal anyway)\n"
    "  -h, --help          this text\n"
    "  --version           the version of kelpak and of the modules built into it, and\n"
    "                      its licence\n";

// Reads decimal digits and then an optional unit of k, m, g or b, in any case, giving bytes:
// "1440k" is 1440 << 10 = 1474560, and "100M" is 104857600. An empty text or one that doesn't
// start with a digit gives nullopt.
std::optional<uint64_t> ParseSize(const std::string& text) {
  if (text.empty() || !isdigit(uint8_t(text[0]))) return std::nullopt;
  uint64_t value = 0;
  size_t i = 0;
  for (; i < text.size() && isdigit(uint8_t(text[i])); ++i) {
    value = value * 10 + uint64_t(text[i] - '0');
    // The cap is tested after each digit, so the value is at most 2^40 before the next multiply by
    // ten and cannot wrap there.
    if (value > (uint64_t(1) << 40)) return std::nullopt;
  }
  // The unit is everything after the digits, so "1.5m" leaves ".5m" and is refused.
  std::string unit = text.substr(i);
  for (char& c : unit) c = char(tolower(uint8_t(c)));
  if (unit == "k") value <<= 10;
  else if (unit == "m") value <<= 20;
  else if (unit == "g") value <<= 30;
  else if (!unit.empty() && unit != "b") return std::nullopt;
  // A size of zero, such as "0k", is refused like a bad unit.
  if (value == 0) return std::nullopt;
  return value;
}

// Fills o in place: fields whose switch is absent keep the values o came in with. The checks after
// the loop rely on those values, such as level 3, audio -1 and threads 0.
std::optional<std::string> ParseCommandLine(int argc, const char* const* argv, Options& o) {
  // argv[0], the program name, is skipped.
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> positional;
  bool switchesDone = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the switch's value and advances i, so the loop won't read that
    // argument as a switch or as a plain word. At the end of the list it gives nullopt.
    auto value = [&](const std::string& name) -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      (void)name;
      return args[++i];
    };
    // A lone "-" and anything not starting with '-' are plain words, so "kelpak a -m5 out.kel dir"
    // and "kelpak -m5 a out.kel dir" read the same.
    if (switchesDone || a.size() < 2 || a[0] != '-') {
      positional.push_back(a);
      continue;
    }
    if (a == "--") {
      switchesDone = true;
    } else if (a == "-h" || a == "--help") {
      // Help and version return at once, before any later argument or the command checks are
      // looked at.
      o.command = Command::Help;
      return std::nullopt;
    } else if (a == "--version") {
      o.command = Command::Version;
      return std::nullopt;
    } else if (a.size() == 3 && a[0] == '-' && a[1] == 'm' && a[2] >= '0' && a[2] <= '5') {
      o.level = a[2] - '0';
    } else if (a == "-s") {
      o.solid = true;
    } else if (a == "--no-solid") {
      o.solid = false;
    } else if (a == "-p") {
      o.askPassword = true;
    } else if (a.rfind("-p", 0) == 0 && a.rfind("--", 0) != 0) {
      return "a password is never given on the command line: use -p (asks) or --password-file FILE";
    } else if (a == "--password-file" || a.rfind("--password-file=", 0) == 0) {
      // "--password-file" is 15 characters, so a longer argument is the "=" form and substr(16)
      // takes what follows the '='.
      auto v = a.size() > 15 ? std::optional<std::string>(a.substr(16)) : value(a);
      if (!v || v->empty()) return "--password-file needs a file name";
      o.passwordFile = *v;
    } else if (a == "-v" || (a.rfind("-v", 0) == 0 && a.size() > 2 && isdigit(uint8_t(a[2])))) {
      auto v = a.size() > 2 ? std::optional<std::string>(a.substr(2)) : value(a);
      if (!v) return "-v needs a size, such as -v 1440k or -v 100m";
      auto size = ParseSize(*v);
      if (!size) return "bad volume size '" + *v + "' (a number, optionally followed by k, m or g)";
      o.volumeSize = *size;
    } else if (a == "-z" || (a.rfind("-z", 0) == 0 && a.size() > 2)) {
      auto v = a.size() > 2 ? std::optional<std::string>(a.substr(2)) : value(a);
      if (!v || v->empty()) return "-z needs the comment file";
      o.commentFile = *v;
    } else if (a == "--sfx") {
      o.sfx = "windows";
    } else if (a.rfind("--sfx=", 0) == 0) {
      o.sfx = a.substr(6);
      if (o.sfx->empty()) return "--sfx= needs a module: windows, linux, linux-x86_64, linux-aarch64 or a module file";
    } else if (a.rfind("--audio=", 0) == 0) {
      std::string v = a.substr(8);
      // -1 stands for auto and matches the default that the addOnly check compares against.
      if (v == "auto") o.audio = -1;
      else if (v == "on") o.audio = 1;
      else if (v == "off") o.audio = 0;
      else return "--audio takes auto, on or off";
    } else if (a == "-o" || (a.rfind("-o", 0) == 0 && a.size() > 2)) {
      auto v = a.size() > 2 ? std::optional<std::string>(a.substr(2)) : value(a);
      if (!v || v->empty()) return "-o needs a folder";
      o.outputDir = *v;
    } else if (a.rfind("--overwrite=", 0) == 0) {
      std::string v = a.substr(12);
      if (v == "ask") o.overwrite = Overwrite::Ask;
      else if (v == "always") o.overwrite = Overwrite::Always;
      else if (v == "never") o.overwrite = Overwrite::Never;
      else return "--overwrite takes ask, always or never";
      o.overwriteGiven = true;
    } else if (a == "-y") {
      o.overwrite = Overwrite::Always;
      o.overwriteGiven = true;
    } else if (a == "-j" || a == "--threads" || a.rfind("--threads=", 0) == 0 ||
               (a.rfind("-j", 0) == 0 && a.size() > 2 && isdigit(uint8_t(a[2])))) {
      // Three spellings: "--threads=8", "-j8", or "-j"/"--threads" followed by the value as the
      // next argument.
      auto v = a.rfind("--threads=", 0) == 0 ? std::optional<std::string>(a.substr(10))
               : a.rfind("-j", 0) == 0 && a.size() > 2 ? std::optional<std::string>(a.substr(2))
                                                       : value(a);
      int n = 0;
      // A non-digit, or a digit once n has reached 1000, sets n to -1. Later digits keep it below
      // 1 (-1*10+9 = -1), so "4x" and "99999" are both refused. An empty value leaves n at 0.
      for (char c : v.value_or("")) n = isdigit(uint8_t(c)) && n < 1000 ? n * 10 + (c - '0') : -1;
      if (!v || v->empty() || n < 1 || n > 256) return "-j needs a number of threads from 1 to 256";
      o.threads = n;
    } else if (a == "--append") {
      o.append = true;
    } else if (a == "--no-verify") {
      o.verify = false;
    } else if (a == "--no-progress") {
      o.progress = false;
    } else if (auto publisher = ParsePublisherSwitch(args, i, o.publisher)) {
      if (!publisher->empty()) return *publisher;
    } else {
      return "unknown switch " + a + " (kelpak --help lists them)";
    }
  }
  // positional[0] is the command letter and positional[1] the archive.
  if (positional.empty()) return "no command given (kelpak --help)";
  const std::string& c = positional[0];
  if (c == "a") o.command = Command::Add;
  else if (c == "l") o.command = Command::List;
  else if (c == "t") o.command = Command::Test;
  else if (c == "x") o.command = Command::Extract;
  else return "unknown command '" + c + "' (a, l, t or x)";
  if (positional.size() < 2) return "no archive named";
  o.archive = positional[1];
  // Only a takes inputs; the next two checks enforce this from both sides.
  o.inputs.assign(positional.begin() + 2, positional.end());
  if (o.command == Command::Add && o.inputs.empty()) return "nothing to add: name files or folders after the archive";
  if (o.command != Command::Add && !o.inputs.empty())
    return "unexpected argument '" + o.inputs[0] + "' (only 'a' takes files)";
  if (o.askPassword && !o.passwordFile.empty()) return "-p and --password-file exclude each other";
  // Counts a switch as given only when its field differs from the default. So "kelpak l -m3 x.kel"
  // passes this check, since -m3 leaves level at 3.
  const bool addOnly = o.level != 3 || o.solid.has_value() || o.volumeSize || !o.commentFile.empty() || o.sfx ||
                       o.audio != -1 || o.publisher.any() || o.threads != 0 || o.append;
  if (o.command != Command::Add && addOnly)
    return "-m, -s, --no-solid, -v, -z, --sfx, --append, --audio, -j and the installer's --icon, version and "
           "execution-level switches belong to the command a";
  // a takes -y too: for the files that have the names of its volumes.
  const bool addTakesY = o.command == Command::Add && o.overwrite == Overwrite::Always;
  // -y sets both overwrite and overwriteGiven, so it passes for a. However, "kelpak a
  // --overwrite=never out.kel dir" is refused, because Never is not Always.
  if (o.command != Command::Extract && (!o.outputDir.empty() || (o.overwriteGiven && !addTakesY)))
    return "-o, -y and --overwrite belong to the command x (-y also to a)";
  // nullopt here means the options were parsed and passed every check.
  return std::nullopt;
}

}  // namespace kelpak
