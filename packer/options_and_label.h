// The trailer's stored options and label: option letters read and printed, the label checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace packer {

// Option letters as the stub's own option words: Q, D, P, V, I in either case. False for any
// other character.
[[nodiscard]] bool parse_option_letters(std::string_view letters, uint32_t* options);

// Stored option bits as the stub's letters (Q, D, P, V, I; P only for both 0x04 and 0x08), then
// any other bits in hexadecimal; "none" for 0.
std::string option_letters(uint32_t options);

// The stub sets at most this many characters of a label.
inline constexpr size_t kMaxLabelCharacters = 24;
enum class LabelResult : uint8_t { kOk, kTooLong, kControlCharacter };
[[nodiscard]] LabelResult check_label(std::string_view label);

}  // namespace packer
