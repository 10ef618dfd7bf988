// The archive comment.
#include "sfx/front/comment.h"

#include "sfx/front/front.h"

#include "sfx/walk/archive_walk.h"
#include "lib/common/crc32.h"
#include "lib/common/text.h"
#include "lib/format/header.h"
#include "sfx/services/names.h"
#include "sfx/services/services.h"
#include "sfx/walk/datastream.h"
#include "lib/decode/decoder20.h"

namespace {

// The comment kept by the latest ReadCommentBlock.
char* KeptText = nullptr;
// Stays 0 unless KeepCommentText stored a non-empty text; ReadArchiveComment then leaves the
// caller's text and length untouched.
int32_t KeptLength = 0;

}  // namespace

void ReadArchiveComment(const char* path, char** text, int32_t* length) {
  ResetRun();
  ArchiveFile = OpenArchiveOrStop(path);
  FindArchiveOrStop();
  // Cleared before reading so that a text kept by an earlier call is never handed back for this
  // archive.
  KeptText = nullptr;
  KeptLength = 0;
  int whole = ReadCommentBlock();
  // The archive is closed on every outcome, before the damage check may stop the process.
  CloseChecked(ArchiveFile);
  ArchiveFile = nullptr;
  // The comment is the installer's script: without it the installer would
  // extract elsewhere and otherwise than its publisher meant.
  if (!whole) StopDamaged(LoadText(kTextInstallerDamaged), NamePart(path), "");
  if (KeptLength <= 0) return;
  *text = KeptText;
  *length = KeptLength;
}

int ReadCommentBlock() {
  if (!Archive.hasComment) return 1;
  // Every path that has read the header seeks back here, so the caller finds the file where the
  // comment block begins.
  uint32_t start = FileTell(ArchiveFile);
  int n = ReadBlockHeader(KIND_COMMENT);
  const CommentHeader& header = Archive.commentHeader;
  const CommentStep step = DecodeCommentHeader(header.bytes, uint32_t(n));
  if (!step.present) {
    FileSeek(ArchiveFile, int32_t(start), PLAT_SEEK_BEGIN);
    return 0;
  }
  if (!step.checkOk) {
    ShowError(LoadText(kTextCommentHeaderBroken));
    FileSeek(ArchiveFile, int32_t(start), PLAT_SEEK_BEGIN);
    return 0;
  }
  int whole = 1;
  uint32_t size = step.dataSize;
  // Method '0' data is read as it stands and checked directly; any other method goes through the
  // decoder.
  if (header.method() == '0') {
    // An empty comment still gets a block, so that null only means failure.
    TempBuffer = static_cast<uint8_t*>(MemAlloc(size != 0 ? size : 1));
    if (TempBuffer == nullptr) FatalStop(NoMemory);
    FileRead(ArchiveFile, TempBuffer, size);
    // The finished CRC-32 is complemented and only its low 16 bits are compared with the header's
    // text CRC.
    uint32_t crc = ~CRC32Update(0xFFFFFFFFu, TempBuffer, size);
    if (uint16_t(crc) == header.textCrc()) {
      KeepCommentText(TempBuffer, int32_t(size));
    } else {
      ShowError(LoadText(kTextCommentBroken));
      whole = 0;
    }
    MemFree(TempBuffer);
    TempBuffer = nullptr;
  } else {
    if (!step.methodKnown) {
      FileSeek(ArchiveFile, int32_t(start), PLAT_SEEK_BEGIN);
      return 0;
    }
    UnpackWindow = static_cast<uint8_t*>(MemAlloc(kWindowSize));
    if (UnpackWindow == nullptr) FatalStop(NoMemory);
    ForgetWindow(UnpackDecoder);
    // The stream decodes into memory from this volume alone, without decryption; both CRCs start
    // at all ones so that the complement below yields the CRC, and the text ends up in LastBuffer
    // and LastSize.
    DataStream.WriteMode = KeepInMemory;
    DataStream.SpansVolumes = 0;
    DataStream.Decrypt = 0;
    DataStream.UnpackedLeft = header.unpackedSize();
    DataStream.PackedLeft = size;
    DataStream.UnpackedCRC = 0xFFFFFFFFu;
    DataStream.PackedCRC = 0xFFFFFFFFu;
    DataStream.Source = ArchiveFile;
    DataStream.NoCRC = 0;
    DataStream.LastBuffer = nullptr;
    DataStream.LastSize = 0;
    UnpackEntry(UnpackWindow, 0, 1);
    if (uint16_t(~DataStream.UnpackedCRC) == header.textCrc()) {
      KeepCommentText(DataStream.LastBuffer, DataStream.LastSize);
    } else {
      ShowError(LoadText(kTextCommentBroken));
      whole = 0;
    }
    MemFree(UnpackWindow);
    UnpackWindow = nullptr;
  }
  FileSeek(ArchiveFile, int32_t(start), PLAT_SEEK_BEGIN);
  return whole;
}

void KeepCommentText(const uint8_t* data, int32_t length) {
  if (length <= 0) return;
  // Room for the text in system form too, which it is turned into in place.
  char* text = static_cast<char*>(MemAlloc(uint32_t(length) * kSystemBytesPerOemChar + 1));
  if (text == nullptr) return;
  MemCopy(text, data, uint32_t(length));
  text[length] = 0;
  KeptText = text;
  KeptLength = length;
}
