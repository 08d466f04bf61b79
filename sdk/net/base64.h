#pragma once
// Standard Base64 (RFC 4648 alphabet, '=' padding) for the encrypted message framing.
#include <stdexcept>
#include <string>
#include <string_view>

namespace rix {

// Malformed input to a decoder.
class FormatException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Base64 {
 public:
  static std::string Encode(std::string_view bytes);
  // Spaces, tabs, CR and LF are skipped (a reply may end in a newline); anything else outside the
  // alphabet, a length that is not a multiple of 4 or misplaced padding throws FormatException.
  static std::string Decode(std::string_view text);
};

}  // namespace rix
