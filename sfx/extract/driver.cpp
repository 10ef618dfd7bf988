// The extraction driver.
#include "sfx/extract/driver.h"

#include "sfx/walk/archive_walk.h"
#include "lib/common/text.h"
#include "lib/crypt/cipher20.h"
#include "sfx/extract/name_places.h"
#include "sfx/extract/output.h"
#include "sfx/services/names.h"
#include "sfx/services/services.h"
#include "sfx/walk/datastream.h"
#include "sfx/walk/volumes.h"
#include "lib/decode/decoder20.h"

namespace {

// What the walk does after one block.
enum Step {
  NextBlock,     // go on with the next block; the entry's data was moved
  PassOver,      // go on with the next block after seeking past the entry's data
  WalkNext,      // go on from the current position (directories, labels)
  EndOfArchive,  // end of the archive, or a stop requested by the user
  Finish,        // a volume could not be opened: release and return
  Reopen,        // the first volume lies next to this file: start again with it
};

// The target of the symbolic link being extracted.
char LinkTarget[kPathSize];

struct RunValues {
  int firstBlock;  // the next block is the first after an opening
  int redirected;  // the first-volume redirect happened in this run
  uint32_t unixMode;  // the permission bits of an entry made on Unix, 0 for none
  int unixLink;       // the entry is a symbolic link made on Unix (Linux only)
  int baseLength;     // the current folder's length and a separator: what a check puts before names
  int counted;        // the entry walked is counted in Totals
  int passwordProven; // an encrypted entry passed its check with the password
  int errorsAtStart;  // Sfx.ErrorCount when the run began
};
RunValues Run;

// A run that writes nothing: --check, and the check of all data before an
// extraction.
int IsChecking() { return Switches.Mode == ModeCheck || Switches.Mode == ModePrecheck; }

// The rules a name must pass to be written, applied without writing by
// --check: its form, its length below the current folder, and its place
// among the names before it (a folder where a file was, or a file where a
// folder was).
int CheckedNameUsable(const char* name, int folder) {
  int place = TakeNamePlace(name, folder);
  return !IsUnsafeName(name) && NameFitsBelow(name, Run.baseLength) && place;
}

// An entry's name in system text.  Names are stored in code page 437; a
// host that keeps names of entries made on Unix takes them as the bytes
// they are (UTF-8 as written there), so that every name a Unix file system
// holds comes back the same.  Elsewhere the code-page rule holds for all.
void ConvertEntryName(FileHeader& h) {
  if (HostKeepsUnixNames() && h.hostSystem() >= 3) return;
  PlatOemToSystem(h.name, uint32_t(TextLength(h.name)), sizeof h.name);
}

// Entry names are converted to the system's text and made relative,
// and a solid archive met in the middle is restarted at its first volume.
Step PrepareWalkedEntry() {
  FileHeader& h = ThroughPointer(Archive.fileHeader);
  ConvertEntryName(h);
  // A name made on Unix has no drive: "5:30.txt" there is a file of that
  // name, not "30.txt" on drive 5.
  StripNamePrefix(h.name, h.name, HostHasDriveLetters() || h.hostSystem() < 3);
  if (IsVolumeLabel()) return WalkNext;
  // An entry made on Unix carries its permission bits above the MS-DOS
  // attributes; they are kept for the host that has them before the
  // attributes are normalised.
  // A symbolic link carries the Unix file type there too; a host without
  // Unix modes takes it as the file it is stored as.
  if (HostHasUnixModes()) {
    uint32_t modeBits = h.hostSystem() >= 3 ? h.attributes() >> 16 : 0;
    Run.unixLink = (modeBits & 0170000) == 0120000;
    Run.unixMode = Run.unixLink ? 0 : modeBits & 0777;
  }
  NormaliseAttributes();
  // Redirect at most once per run: when the running module itself holds a
  // later part and no ".kel" sits beside it, the "exe" name found is the
  // file just read, and a second restart would meet the same block again.
  if (Run.firstBlock && Archive.solidArchive && (h.flags() & FILE_FROM_PREVIOUS) && !Run.redirected) {
    char* name = Archive.volumeName;
    char* dot = TextFindLastChar(name, '.');
    if (dot == nullptr || CompareNamesNoCase(dot, ".kel") != 0) {
      SetExtension(name, "kel");
      if (PathExists(name)) return Reopen;
      SetExtension(name, "exe");
      if (PathExists(name)) return Reopen;
    }
  }
  Run.firstBlock = 0;
  return NextBlock;
}

// One line of --list: size, date and time (as stored, local), name.  In a
// terminal a folder shows its name with a '/' at the end.
void ShowListLine(const FileHeader& h) {
  char size[24];
  int n = FormatTextTo(size, 13, "%u", h.unpackedSize());
  // Right-aligned in 12 columns.
  char line[40] = "            ";
  TextCopy(line + 12 - n, size);
  uint32_t t = h.dosDateTime();
  int month = (t >> 21) & 15, day = (t >> 16) & 31, hour = (t >> 11) & 31, minute = (t >> 5) & 63;
  ShowLine("%s  %d-%d%d-%d%d %d%d:%d%d  %s%s", line, int(t >> 25) + 1980, month / 10, month % 10, day / 10, day % 10,
           hour / 10, hour % 10, minute / 10, minute % 10, ShownName(h.name),
           IsDirectoryEntry() && !HostHasDialogs() ? "/" : "");
}

// One entry, from its header to its judged output.
Step ExtractEntry() {
  FileHeader& h = ThroughPointer(Archive.fileHeader);
  DataStream.SpansVolumes = (h.flags() & FILE_TO_NEXT) != 0;
  // Positions are 32-bit and wrap like the system's: a damaged packed size
  // gives a wrong position, never an overflow.
  FileSeek(ArchiveFile, int32_t(uint32_t(Archive.nextBlock) - h.packedSize()), PLAT_SEEK_BEGIN);
  DataStream.WriteMode = WriteToFile;
  int skip = 0;
  if (h.flags() & FILE_FROM_PREVIOUS) {
    if (!Archive.solidArchive || Switches.Mode == ModeList) return PassOver;
    skip = 1;
  }
  if (Switches.Mode == ModeList) {
    ShowListLine(h);
    return IsDirectoryEntry() ? WalkNext : PassOver;
  }
  // Proving the password needs the first encrypted entry, and in a solid
  // archive the entries before it, whose state it continues.
  if (ProvePasswordOnly && !(h.flags() & FILE_ENCRYPTED)) {
    if (!Archive.solidArchive) return IsDirectoryEntry() ? WalkNext : PassOver;
    skip = 1;
  }
  if (!ShowFileAction(h.name, skip)) return EndOfArchive;
  if ((h.flags() & FILE_ENCRYPTED) && ArchivePassword[0] == 0) {
    if (PasswordHook == nullptr || !PasswordHook(ArchivePassword, h.name)) return EndOfArchive;
  }
  char outputName[kPathSize];
  TextCopy(outputName, h.name);
  int extract = !skip;
  if (h.unpackVersion() < 13 || h.unpackVersion() > 20) {
    ShowError(LoadText(kTextUnknownMethod), ShownName(h.name));
    extract = 0;
  }
  if (!skip) {
    Totals.entries++;
    Run.counted = 1;
    if (!IsDirectoryEntry()) Totals.bytes += h.unpackedSize();
  }
  if (IsDirectoryEntry()) {
    if (skip || Switches.Mode == ModePrecheck) return WalkNext;
    if (Switches.Mode == ModeCheck) {
      if (!CheckedNameUsable(outputName, 1)) ShowError(LoadText(kTextCannotCreateFolder), ShownName(h.name));
      return WalkNext;
    }
    if (IsUnsafeName(outputName) || !StaysInDestination(outputName)) {
      ShowError(LoadText(kTextCannotCreateFolder), ShownName(h.name));
    } else {
      CreateEntryFolder(outputName, h.attributes(), h.name);
    }
    return WalkNext;
  }
  // A link's data is its target: a path the system takes.
  int usableLink = !Run.unixLink || (h.unpackedSize() > 0 && h.unpackedSize() < uint32_t(kPathSize));
  if (extract && IsChecking()) {
    // A check decodes every entry and compares its CRC, writing nothing;
    // --check also says which names the extraction would refuse.
    extract = 2;
    if (Switches.Mode == ModeCheck && !skip && (!usableLink || !CheckedNameUsable(outputName, 0)))
      ShowError(LoadText(kTextCannotCreate), ShownName(outputName));
  } else if (extract) {
    // A name that could leave the destination, by its form or through a
    // link on its way, is refused like a file that cannot be created.
    int result = OutputFailed;
    if (usableLink && !IsUnsafeName(outputName) && StaysInDestination(outputName))
      OutputFile = CreateOutput(outputName, h.unpackedSize(), h.dosDateTime(), &result);
    if (OutputFile == nullptr) {
      if (result == OutputCancelled) return EndOfArchive;
      if (!usableLink) result = OutputFailed;
      if (result == OutputFailed) ShowError(LoadText(kTextCannotCreate), ShownName(outputName));
      // In a terminal a declined file says so, as the report is all it
      // keeps of the question.
      if (result == OutputDeclined && !HostHasDialogs() && !Switches.Quiet)
        ShowLine(LoadText(kTextSkipping), ShownName(outputName));
      extract = 0;
    }
  }
  // In a solid archive every entry that is not written is decoded all the
  // same, so that the decoder's state carries on to the entries after it.
  if (!extract && Archive.solidArchive) {
    skip = 1;
    DataStream.WriteMode = DecodeOnly;
    extract = 1;
  }
  if (!extract) return PassOver;
  if (extract == 2) DataStream.WriteMode = DecodeOnly;
  // A link's target is gathered in memory; the file made for it only holds
  // its place until the link is made.
  if (!skip && extract == 1 && Run.unixLink) {
    DataStream.WriteMode = WriteToBuffer;
    DataStream.Buffer = reinterpret_cast<uint8_t*>(LinkTarget);
    DataStream.BufferSize = kPathSize - 1;
    DataStream.BufferFill = 0;
  }
  if (!skip && extract != 2 && IsCharDevice(OutputFile)) FatalStop(WriteFailed);
  // A fatal stop deletes the file being written: the one under the
  // temporary name when an existing file is replaced, which then stays.
  if (skip || extract == 2) {
    OutputName[0] = 0;
  } else {
    TextCopy(OutputName, WrittenName);
  }

  DataStream.UnpackedCRC = 0xFFFFFFFFu;
  DataStream.PackedCRC = 0xFFFFFFFFu;
  DataStream.Decrypt = (h.flags() & FILE_ENCRYPTED) ? h.unpackVersion() : 0;
  if (DataStream.Decrypt != 0) SetCipherKey(Cipher, ArchivePassword);
  DataStream.PackedLeft = h.packedSize();
  DataStream.UnpackedLeft = int32_t(h.unpackedSize());
  DataStream.Source = ArchiveFile;
  DataStream.Destination = OutputFile;
  DataStream.NoCRC = skip;
  DataStream.Produced = 0;
  if (!skip) StartProgress(h.name, h.unpackedSize());
  if (h.method() == '0') {
    CopyStored();
  } else if (h.unpackVersion() > 15) {
    UnpackEntry(UnpackWindow, (h.flags() & FILE_SOLID) != 0, 1);
  } else {
    // A method the module does not have: the fatal stop.  The check before
    // writing has shown no line for the entry, so it names it.
    if (Switches.Mode == ModePrecheck) ShowError(LoadText(kTextUnknownMethod), ShownName(h.name));
    UnpackEntry(UnpackWindow, 0, 0);
  }
  EndProgress();
  if (ArchiveFile != nullptr) FileSeek(ArchiveFile, Archive.nextBlock, PLAT_SEEK_BEGIN);

  // From here on h is the header of the entry's latest part.
  int bad = 0;
  // Data that never reached the entry's last part cannot be whole, even
  // when the check of the part it ended in matches: a stored part carries
  // the check of its own bytes, which are then all the output has.
  // A stored entry whose data ends before its declared size is not whole
  // either, however well the bytes it has match.
  // (A check writes no file to measure: there the CRC decides.)
  // A check counts what the stream handed on.
  uint32_t written = DataStream.WriteMode == WriteToBuffer ? DataStream.BufferFill
                     : OutputFile != nullptr                ? FileTell(OutputFile)
                                                            : DataStream.Produced;
  int cut = h.method() == '0' && !skip && (OutputFile != nullptr || extract == 2) && written != h.unpackedSize();
  const int encrypted = (h.flags() & FILE_ENCRYPTED) != 0;
  if (!skip && (DataStream.SpansVolumes || cut || ~DataStream.UnpackedCRC != h.dataCrc())) {
    // The data stopped short of the entry's last part: name the volume
    // that was missing or broken first.
    if (DataStream.SpansVolumes) ShowError("%s", ShownName(Archive.volumeName));
    ShowError(LoadText(encrypted ? kTextCrcFailedWrongPassword : kTextCrcFailed), ShownName(h.name));
    bad = 1;
    // The first encrypted entry that fails says the password is wrong;
    // after one passed, a failure is damage like any other.
    if (encrypted && !Run.passwordProven && !DataStream.SpansVolumes && !cut) {
      Totals.wrongPassword = 1;
      // A check before writing stops there: the password is asked again.
      if (Switches.Mode == ModePrecheck) return EndOfArchive;
    } else {
      NoteDamage();
    }
  } else if (!skip && encrypted) {
    Run.passwordProven = 1;
  }
  if (ProvePasswordOnly && !skip && encrypted) return EndOfArchive;

  if (DataStream.WriteMode == DecodeOnly) {
    DataStream.WriteMode = WriteToFile;
  } else if (DataStream.WriteMode == WriteToBuffer) {
    CloseChecked(OutputFile);
    OutputFile = nullptr;
    uint32_t length = DataStream.BufferFill;
    // A target that did not fit, or with a zero byte, names no path.
    if (!bad && (length != h.unpackedSize() || MemFindByte(reinterpret_cast<const uint8_t*>(LinkTarget), 0, length) != nullptr)) {
      ShowError(LoadText(kTextCannotCreate), ShownName(outputName));
      bad = 1;
    }
    LinkTarget[length < uint32_t(kPathSize) ? length : 0] = 0;
    if (FinishLink(outputName, LinkTarget, bad)) {
      FilesDone++;
      BytesDone += h.unpackedSize();
    }
  } else {
    SetOutputTime(OutputFile, h.dosDateTime());
    CloseChecked(OutputFile);
    OutputFile = nullptr;
    if (FinishOutput(outputName, h.attributes(), bad)) {
      if (HostHasUnixModes() && Run.unixMode != 0) PlatSetPermissions(outputName, Run.unixMode);
      FilesDone++;
      BytesDone += h.unpackedSize();
    }
  }
  OutputName[0] = 0;
  return NextBlock;
}

// Walks the blocks of the opened archive until it ends.
Step WalkArchive() {
  for (;;) {
    // A check reports the first damage it meets and then only counts: in
    // a solid archive every entry after one damaged byte fails too.
    if (IsChecking() && Sfx.ErrorCount != Run.errorsAtStart) Sfx.MuteErrors = 1;
    if (FindBlock(KIND_FILE, 1) == 0) {
      if (!DataStream.SpansVolumes) return EndOfArchive;
      // The last entry goes on in the next volume: its continued part is
      // taken as it stands, without the name conversion and the tests.
      // The walk only gets here past a part whose data it stepped over, so
      // there are no packed bytes to check.
      if (!SkipToNextVolume()) return Finish;
    } else if (Archive.foundKind == KIND_SUBBLOCK) {
      FileSeek(ArchiveFile, Archive.nextBlock, PLAT_SEEK_BEGIN);
      continue;
    } else {
      Step step = PrepareWalkedEntry();
      if (step == WalkNext) continue;
      if (step == Reopen) return Reopen;
    }
    int errorsBefore = Sfx.ErrorCount;
    Run.counted = 0;
    Step step = ExtractEntry();
    if (Run.counted && Sfx.ErrorCount != errorsBefore) Totals.failed++;
    if (step == EndOfArchive) return EndOfArchive;
    if (step == WalkNext) continue;
    if (ArchiveFile == nullptr) return Finish;  // a volume switch during the data failed
    if (step == PassOver) FileSeek(ArchiveFile, Archive.nextBlock, PLAT_SEEK_BEGIN);
  }
}

// Opens Archive.volumeName and walks it; false when the run is over.
Step OpenAndWalk() {
  Run.firstBlock = 1;
  PrepareFirstVolume();
  ArchiveFile = OpenArchiveReported(Archive.volumeName);
  if (ArchiveFile == nullptr) return Finish;
  if (FindArchive() == 0) {
    ShowError(LoadText(kTextUnknownFormatOrDamaged));
    NoteRunEnd(RunFatal);
    CloseChecked(ArchiveFile);
    ArchiveFile = nullptr;
    return Finish;
  }
  MemFree(UnpackWindow);
  UnpackWindow = static_cast<uint8_t*>(MemAlloc(kWindowSize));
  if (UnpackWindow == nullptr) {
    ShowError(LoadText(kTextNotEnoughMemory));
    FatalStop(NoMessage);
  }
  ForgetWindow(UnpackDecoder);
  FileSeek(ArchiveFile, Archive.mainHeader.headerSize() - kMainHeaderSize, PLAT_SEEK_CURRENT);
  DataStream.SpansVolumes = 0;
  return WalkArchive();
}

}  // namespace

int (*PasswordHook)(char* password, const char* entryName);
WalkTotals Totals;
int32_t ProvePasswordOnly;

void ExtractArchive(const char* path) {
  ResetRun(Switches.Mode == ModeExtract);
  Archive.damage = 0;
  Archive.brokenBlocks = 0;
  Run.errorsAtStart = Sfx.ErrorCount;
  // A password the check before writing proved is not proved again.
  Run.passwordProven = Switches.Mode == ModeExtract && ArchivePassword[0] != 0;
  ForgetVerifiedFolder();
  ForgetCleanedFolders();
  ForgetNamePlaces();
  Totals = WalkTotals{};
  Run.baseLength = PlatGetCurrentDirectory(LinkTarget, kPathSize);
  if (Run.baseLength > 0 && !IsPathSeparator(LinkTarget[Run.baseLength - 1])) Run.baseLength++;
  MemFree(UnpackWindow);
  UnpackWindow = nullptr;
  TextCopyBounded(Archive.volumeName, path, kPathSize);
  Archive.volumeName[kPathSize - 1] = 0;
  NextVolumeHook = SwitchToNextVolume;
  Run.redirected = 0;
  Step step = OpenAndWalk();
  while (step == Reopen) {
    Run.redirected = 1;
    CloseChecked(ArchiveFile);
    ArchiveFile = nullptr;
    step = OpenAndWalk();
  }
  if (step == EndOfArchive) {
    MemFree(UnpackWindow);
    UnpackWindow = nullptr;
    CloseChecked(ArchiveFile);
    ArchiveFile = nullptr;
  } else if (ArchiveFile != nullptr) {
    // A next volume without an archive stays open after its report; it is
    // only read, so a failing close has nothing to lose.
    FileClose(ArchiveFile);
    ArchiveFile = nullptr;
  }
  ForgetNamePlaces();
  ReleaseResources(ReleaseFree);
  Totals.entries += Archive.brokenBlocks;
  Totals.failed += Archive.brokenBlocks;
  Totals.damage = Archive.damage;
  Sfx.MuteErrors = 0;
}
