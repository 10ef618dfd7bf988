// The archive comment as the builder stores it: one comment block, its
// text packed when that makes it smaller.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kelpak {

// The comment block for text (code page 437): packed at level when that is
// smaller, else stored.  Empty when the text cannot be held (error says
// why).
std::vector<uint8_t> CommentBlockForText(const std::string& text, int level, std::string* error);

}  // namespace kelpak
