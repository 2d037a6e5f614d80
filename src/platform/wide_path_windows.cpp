#include <string_view>
#include <vector>

#include "platform/windows_text.h"

namespace vantry::platform {

namespace {

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
bool isDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// "\\?\", "\\.\" and the like: two separators, a marker, a separator.
bool hasPrefix(std::wstring_view w, wchar_t marker) {
  return w.size() >= 4 && isSeparator(w[0]) && isSeparator(w[1]) && w[2] == marker && isSeparator(w[3]);
}

std::wstring fullPathName(const std::wstring& wide) {
  DWORD count = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (count == 0) return wide;
  std::wstring full(count, L'\0');
  count = GetFullPathNameW(wide.c_str(), count, full.data(), nullptr);
  if (count == 0 || count >= full.size()) return wide;
  full.resize(count);
  return full;
}

// Adds the elements of text (either slash separates them) below the root: "." is dropped and
// ".." takes the element before it away, never the root.
void appendElements(std::vector<std::wstring_view>& elements, std::wstring_view text) {
  size_t index = 0;
  while (index <= text.size()) {
    size_t end = index;
    while (end < text.size() && !isSeparator(text[end])) ++end;
    std::wstring_view element = text.substr(index, end - index);
    index = end + 1;
    if (element.empty() || element == L".") continue;
    if (element == L"..") {
      if (!elements.empty()) elements.pop_back();
      continue;
    }
    elements.push_back(element);
  }
}

// The root of a share: "\\server\share\" from the text after the two leading separators, and
// the rest below it; false without a server and a share.
bool splitShare(std::wstring_view wide, size_t from, std::wstring& root, std::wstring_view& rest) {
  size_t server = from;
  while (server < wide.size() && !isSeparator(wide[server])) ++server;
  size_t share = server + 1;
  while (share < wide.size() && !isSeparator(wide[share])) ++share;
  if (server == from || server >= wide.size() || share == server + 1) return false;
  root = L"\\\\?\\UNC\\" + std::wstring(wide.substr(from, server - from)) + L"\\" +
         std::wstring(wide.substr(server + 1, share - server - 1)) + L"\\";
  rest = wide.substr(std::min(share + 1, wide.size()));
  return true;
}

// Splits an absolute path (a drive's "X:\", a share's "\\server\share\", or the "\\?\" forms of
// both) into the root in its "\\?\" form and the text below it; false for any other path.
bool splitAbsolute(std::wstring_view wide, std::wstring& root, std::wstring_view& rest) {
  size_t at = 0;
  if (hasPrefix(wide, L'?')) {
    at = 4;
    if (wide.size() >= 8 && (wide[4] == L'U' || wide[4] == L'u') && (wide[5] == L'N' || wide[5] == L'n') &&
        (wide[6] == L'C' || wide[6] == L'c') && isSeparator(wide[7]))
      return splitShare(wide, 8, root, rest);
  } else if (wide.size() >= 3 && isSeparator(wide[0]) && isSeparator(wide[1]) && !isSeparator(wide[2])) {
    return splitShare(wide, 2, root, rest);
  }
  if (wide.size() >= at + 2 && isDriveLetter(wide[at]) && wide[at + 1] == L':' &&
      (wide.size() == at + 2 || isSeparator(wide[at + 2])) && (at > 0 || wide.size() > 2)) {
    root = L"\\\\?\\" + std::wstring(wide.substr(at, 2)) + L"\\";
    rest = wide.substr(std::min(at + 3, wide.size()));
    return true;
  }
  return false;
}

std::wstring compose(const std::wstring& root, const std::vector<std::wstring_view>& elements) {
  std::wstring out = root;
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i) out += L'\\';
    out += elements[i];
  }
  return out;
}

}  // namespace

std::wstring WidePath(const std::string& path) {
  std::wstring wide = Widen(path.empty() ? "." : path);
  // Already in the form the system takes as written: only the separators are made its own.
  if (hasPrefix(wide, L'?') ||
      (wide.size() >= 4 && wide[0] == L'\\' && wide[1] == L'?' && wide[2] == L'?' && wide[3] == L'\\')) {
    std::wstring out = L"\\\\?\\" + wide.substr(4);
    for (wchar_t& c : out)
      if (c == L'/') c = L'\\';
    return out;
  }
  // A device ("\\.\COM1") is the system's to interpret; a drive or a share behind the device
  // prefix ("\\.\C:\db") is the same path as behind "\\?\", with a root of its own.
  if (hasPrefix(wide, L'.')) {
    std::wstring full = fullPathName(wide);
    std::wstring root;
    std::wstring_view rest;
    std::wstring extended = L"\\\\?\\" + full.substr(std::min<size_t>(4, full.size()));
    if (hasPrefix(full, L'.') && splitAbsolute(extended, root, rest)) return extended;
    return full;
  }

  std::wstring root;
  std::wstring_view rest;
  // "\\server" without a share names nothing the file calls could open; the system says so.
  if (wide.size() >= 2 && isSeparator(wide[0]) && isSeparator(wide[1]) && !splitAbsolute(wide, root, rest)) return wide;
  std::wstring base;
  std::wstring_view below = wide;
  if (!splitAbsolute(wide, root, rest)) {
    // A bare name that the system takes for a device (NUL, CON, CONIN$) stays that device, as an
    // operator who types it expects; every other name is a file in the current directory.
    if (wide.find_first_of(L"\\/:") == std::wstring::npos) {
      std::wstring full = fullPathName(wide);
      if (hasPrefix(full, L'.')) return full;
    }
    // Relative to the current directory, to a drive's current directory ("C:db") or to the
    // current drive's root ("\db"): only that starting point is the system's.
    if (wide.size() >= 2 && isDriveLetter(wide[0]) && wide[1] == L':') {
      base = fullPathName(wide.substr(0, 2));
      below = std::wstring_view(wide).substr(2);
    } else if (isSeparator(wide[0])) {
      base = fullPathName(L"\\");
      below = std::wstring_view(wide).substr(1);
    } else {
      base = fullPathName(L".");
    }
    if (!splitAbsolute(base, root, rest)) return wide;
  } else {
    below = std::wstring_view();
  }
  std::vector<std::wstring_view> elements;
  appendElements(elements, rest);
  appendElements(elements, below);
  return compose(root, elements);
}

size_t WideRootLength(const std::wstring& wide) {
  std::wstring root;
  std::wstring_view rest;
  if (!hasPrefix(wide, L'?') || !splitAbsolute(wide, root, rest)) return 0;
  return std::min(root.size(), wide.size());
}

}  // namespace vantry::platform
