// The "name=value&..." text of an HTML form or a URL's query, as the scripted token services
// read what they are sent.
#pragma once

#include <map>
#include <string>

#include "base/strings.h"

namespace vantry::test {

// "+" is a space and "%XX" a byte.
inline std::string FormDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(char(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

inline std::map<std::string, std::string> ParseForm(const std::string& text) {
  std::map<std::string, std::string> form;
  for (const auto& pair : Split(text, "&")) {
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    form[FormDecode(pair.substr(0, eq))] = eq == std::string::npos ? "" : FormDecode(pair.substr(eq + 1));
  }
  return form;
}

}  // namespace vantry::test
