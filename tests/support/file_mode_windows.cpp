#include "support/file_mode.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace vantry::test {

namespace {
std::wstring wideOf(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

std::vector<char> currentUser() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<char> user(size);
  GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  return user;
}
}  // namespace

// Wine keeps no access list of its own: it shows one made from the file's Unix permission bits,
// without the protection flag and with an entry for the system beside the owner's.
bool underWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

bool OwnerOnly(const std::string& path, std::string* why) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL dacl = nullptr;
  if (GetNamedSecurityInfoW(wideOf(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &sd) != ERROR_SUCCESS) {
    if (why) *why = "the access list cannot be read";
    return false;
  }
  std::vector<char> user = currentUser();
  PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  const bool wine = underWine();
  BYTE systemSid[SECURITY_MAX_SID_SIZE];
  DWORD systemSize = sizeof systemSid;
  CreateWellKnownSid(WinLocalSystemSid, nullptr, systemSid, &systemSize);
  bool ok = dacl != nullptr && (wine || (control & SE_DACL_PROTECTED)) && dacl->AceCount > 0;
  bool owner = false;
  for (DWORD i = 0; ok && i < dacl->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      ok = false;
      break;
    }
    PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    if (EqualSid(sid, me)) owner = true;
    else if (!(wine && EqualSid(sid, systemSid))) ok = false;
  }
  ok = ok && owner;
  if (why && !ok) {
    LPWSTR text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                         nullptr);
    int n = WideCharToMultiByte(CP_UTF8, 0, text ? text : L"", -1, nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text ? text : L"", -1, s.data(), n, nullptr, nullptr);
    *why = "access list " + s;
    if (text) LocalFree(text);
  }
  LocalFree(sd);
  return ok;
}

void ExpectMode(const std::string& path, unsigned mode) {
  std::string why;
  bool ownerOnly = OwnerOnly(path, &why);
  if ((mode & 077) == 0) {
    EXPECT_TRUE(ownerOnly) << path << ": " << why;
  } else {
    EXPECT_FALSE(ownerOnly) << path << " admits its owner alone";
  }
  DWORD attrs = GetFileAttributesW(wideOf(path).c_str());
  ASSERT_NE(attrs, INVALID_FILE_ATTRIBUTES) << path;
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    EXPECT_EQ((attrs & FILE_ATTRIBUTE_READONLY) != 0, (mode & 0200) == 0) << path << " read-only attribute";
  }
}

}  // namespace vantry::test
