#include <windows.h>
#include <shlobj.h>

#include <string>

#include "platform/paths.h"

namespace vantry::platform {

namespace {
std::string toUtf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(size_t(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}
}  // namespace

// The roaming application-data folder (CSIDL_APPDATA), current path, no window or token.
Result<std::string> UserConfigDir() {
  using Fn = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
  static Fn fn = [] {
    HMODULE shell = LoadLibraryW(L"Shell32.dll");
    return shell ? reinterpret_cast<Fn>(GetProcAddress(shell, "SHGetFolderPathW")) : nullptr;
  }();
  if (!fn) return Status::Error("SHGetFolderPathW is not available");
  wchar_t buf[MAX_PATH] = {0};
  HRESULT hr = fn(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buf);
  if (hr != 0) return Status::Error("SHGetFolderPathW failed");
  return toUtf8(buf);
}

std::string TempDir() {
  wchar_t buf[MAX_PATH + 1] = {0};
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0) return "C:\\Windows\\Temp";
  return toUtf8(buf);
}

char PathSeparator() { return '\\'; }

}  // namespace vantry::platform
