// The archive comment as the builder stores it.
#include "kelpak/write/comment.h"

#include "kelpak/encode/encoder20.h"
#include "kelpak/write/archive_builder.h"
#include "kelpak/write/headers.h"
#include "lib/common/crc32.h"
#include "lib/format/format.h"

namespace kelpak {

// unpackedSize is a 16-bit field, so text over 65535 bytes is refused before any packing. The
// packed form replaces the text only when it is strictly shorter. Empty text, level 0, or text
// that does not shrink is stored with method '0'; otherwise the method is '0' plus level, so level
// 3 gives '3'.
std::vector<uint8_t> CommentBlockForText(const std::string& text, int level, std::string* error) {
  BuildCRCTable();
  // The whole block must fit the 16-bit headerSize, so data gets at most 0xFFFF minus the fixed
  // header; text of 65535 bytes or fewer still fails here when it does not pack below that.
  constexpr size_t kMaxData = 0xFFFF - kCommentHeaderSize;
  if (text.size() > 0xFFFF) {
    if (error) *error = "comment too long (" + std::to_string(text.size()) + " bytes; at most 65535)";
    return {};
  }
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
  std::vector<uint8_t> data(bytes, bytes + text.size());
  uint8_t method = '0';
  if (level > 0 && !text.empty()) {
    EncoderOptions o;
    o.level = level;
    o.audio = 0;
    std::vector<uint8_t> packed = Compress20(bytes, text.size(), o);
    if (packed.size() < data.size()) {
      data = std::move(packed);
      method = uint8_t('0' + level);
    }
  }
  if (data.size() > kMaxData) {
    if (error) *error = "comment too long (" + std::to_string(text.size()) + " bytes do not fit in one comment block)";
    return {};
  }
  CommentHeaderFields f;
  f.unpackedSize = uint16_t(text.size());
  f.unpackVersion = kUnpackVersion20;
  f.method = method;
  // The check is taken over the unpacked text, not the stored data, and keeps only the low 16 bits
  // of the finished CRC-32.
  f.textCrc = uint16_t(~CRC32Update(0xFFFFFFFFu, bytes, text.size()));
  return CommentBlockBytes(f, data);
}

}  // namespace kelpak
