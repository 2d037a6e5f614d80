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

std::wstring fullPathName(const std::wstring& w) {
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return w;
  full.resize(n);
  return full;
}

// Adds the elements of text (either slash separates them) below the root: "." is dropped and
// ".." takes the element before it away, never the root.
void appendElements(std::vector<std::wstring_view>& elements, std::wstring_view text) {
  size_t i = 0;
  while (i <= text.size()) {
    size_t end = i;
    while (end < text.size() && !isSeparator(text[end])) ++end;
    std::wstring_view element = text.substr(i, end - i);
    i = end + 1;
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
bool splitShare(std::wstring_view w, size_t from, std::wstring& root, std::wstring_view& rest) {
  size_t server = from;
  while (server < w.size() && !isSeparator(w[server])) ++server;
  size_t share = server + 1;
  while (share < w.size() && !isSeparator(w[share])) ++share;
  if (server == from || server >= w.size() || share == server + 1) return false;
  root = L"\\\\?\\UNC\\" + std::wstring(w.substr(from, server - from)) + L"\\" +
         std::wstring(w.substr(server + 1, share - server - 1)) + L"\\";
  rest = w.substr(std::min(share + 1, w.size()));
  return true;
}

// Splits an absolute path (a drive's "X:\", a share's "\\server\share\", or the "\\?\" forms of
// both) into the root in its "\\?\" form and the text below it; false for any other path.
bool splitAbsolute(std::wstring_view w, std::wstring& root, std::wstring_view& rest) {
  size_t at = 0;
  if (hasPrefix(w, L'?')) {
    at = 4;
    if (w.size() >= 8 && (w[4] == L'U' || w[4] == L'u') && (w[5] == L'N' || w[5] == L'n') &&
        (w[6] == L'C' || w[6] == L'c') && isSeparator(w[7]))
      return splitShare(w, 8, root, rest);
  } else if (w.size() >= 3 && isSeparator(w[0]) && isSeparator(w[1]) && !isSeparator(w[2])) {
    return splitShare(w, 2, root, rest);
  }
  if (w.size() >= at + 2 && isDriveLetter(w[at]) && w[at + 1] == L':' &&
      (w.size() == at + 2 || isSeparator(w[at + 2])) && (at > 0 || w.size() > 2)) {
    root = L"\\\\?\\" + std::wstring(w.substr(at, 2)) + L"\\";
    rest = w.substr(std::min(at + 3, w.size()));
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
  std::wstring w = Widen(path.empty() ? "." : path);
  // Already in the form the system takes as written: only the separators are made its own.
  if (hasPrefix(w, L'?') || (w.size() >= 4 && w[0] == L'\\' && w[1] == L'?' && w[2] == L'?' && w[3] == L'\\')) {
    std::wstring out = L"\\\\?\\" + w.substr(4);
    for (wchar_t& c : out)
      if (c == L'/') c = L'\\';
    return out;
  }
  // A device ("\\.\COM1") is the system's to interpret; a drive or a share behind the device
  // prefix ("\\.\C:\db") is the same path as behind "\\?\", with a root of its own.
  if (hasPrefix(w, L'.')) {
    std::wstring full = fullPathName(w);
    std::wstring root;
    std::wstring_view rest;
    std::wstring extended = L"\\\\?\\" + full.substr(std::min<size_t>(4, full.size()));
    if (hasPrefix(full, L'.') && splitAbsolute(extended, root, rest)) return extended;
    return full;
  }

  std::wstring root;
  std::wstring_view rest;
  // "\\server" without a share names nothing the file calls could open; the system says so.
  if (w.size() >= 2 && isSeparator(w[0]) && isSeparator(w[1]) && !splitAbsolute(w, root, rest)) return w;
  std::wstring base;
  std::wstring_view below = w;
  if (!splitAbsolute(w, root, rest)) {
    // A bare name that the system takes for a device (NUL, CON, CONIN$) stays that device, as an
    // operator who types it expects; every other name is a file in the current directory.
    if (w.find_first_of(L"\\/:") == std::wstring::npos) {
      std::wstring full = fullPathName(w);
      if (hasPrefix(full, L'.')) return full;
    }
    // Relative to the current directory, to a drive's current directory ("C:db") or to the
    // current drive's root ("\db"): only that starting point is the system's.
    if (w.size() >= 2 && isDriveLetter(w[0]) && w[1] == L':') {
      base = fullPathName(w.substr(0, 2));
      below = std::wstring_view(w).substr(2);
    } else if (isSeparator(w[0])) {
      base = fullPathName(L"\\");
      below = std::wstring_view(w).substr(1);
    } else {
      base = fullPathName(L".");
    }
    if (!splitAbsolute(base, root, rest)) return w;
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
