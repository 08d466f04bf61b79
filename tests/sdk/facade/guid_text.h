/*
 * Checks that a text has the 36-character, dash-separated GUID layout in lower-case hex, stopping
 * at the first character that breaks it.
 */
#pragma once
#include <cctype>
#include <string>

namespace facadetest {

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower-case hex digits.
inline bool IsGuidText(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // The casts matter because the cctype functions are undefined for negative char values.
    if (dash ? s[i] != '-'
             : !std::isxdigit(static_cast<unsigned char>(s[i])) ||
                   std::isupper(static_cast<unsigned char>(s[i])))
      return false;
  }
  return true;
}

}  // namespace facadetest
