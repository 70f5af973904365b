// Terms in error messages: quoted, with bytes outside printable ASCII escaped, so any
// term (even one that is not valid UTF-8) can be named.
#pragma once

#include <string>
#include <string_view>

namespace rankvale {

inline std::string quote_term(std::string_view term) {
  static const char* hex = "0123456789abcdef";
  std::string out = "'";
  for (unsigned char c : term) {
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '\'') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out + "'";
}

}  // namespace rankvale
