#include <shlobj.h>

#include <string>

#include "platform/paths.h"
#include "platform/windows_text.h"

namespace vantry::platform {

namespace {
using GetFolderPath = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);

// SHGetFolderPathW, bound from Shell32.dll once.
GetFolderPath shellFolderLookup() {
  static GetFolderPath fn = [] {
    HMODULE shell = LoadLibraryW(L"Shell32.dll");
    FARPROC proc = shell ? GetProcAddress(shell, "SHGetFolderPathW") : nullptr;
    // A FARPROC is a generic function pointer that has to be cast to the function's own type.
    return reinterpret_cast<GetFolderPath>(reinterpret_cast<void (*)()>(proc));
  }();
  return fn;
}
}  // namespace

Status BindShellFolderLookup() {
  if (!shellFolderLookup()) return Status::Error("cannot find SHGetFolderPathW in Shell32.dll");
  return Status::Ok();
}

// The roaming application-data folder (CSIDL_APPDATA) of the current user: no window, no access
// token, the current path.
Result<std::string> UserConfigDir() {
  GetFolderPath fn = shellFolderLookup();
  if (!fn) return Status::Error("SHGetFolderPathW is not available");
  wchar_t buf[MAX_PATH] = {0};
  HRESULT hr = fn(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buf);
  if (hr != 0) return Status::Error(Format("SHGetFolderPathW failed: 0x%08lx", static_cast<unsigned long>(hr)));
  return Narrow(buf, wcsnlen(buf, MAX_PATH));
}

std::string TempDir() {
  wchar_t buf[MAX_PATH + 1] = {0};
  DWORD count = GetTempPathW(MAX_PATH + 1, buf);
  if (count == 0 || count > MAX_PATH) return "C:\\Windows\\Temp";
  std::string dir = Narrow(buf, count);
  // With forward slashes, as every path the backup composes; without the separator GetTempPathW
  // ends the folder with, which a join would double.
  for (char& c : dir)
    if (c == '\\') c = '/';
  while (dir.size() > 3 && dir.back() == '/') dir.pop_back();
  return dir;
}

char PathSeparator() { return '\\'; }

}  // namespace vantry::platform
