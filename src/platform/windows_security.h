// Access lists for what must be readable by its owner only (key files, master keys, the node
// configuration directory, the private temporary directories), given at creation so that nothing
// is ever open to others, not even for a moment (included by the Windows halves only).
#pragma once

#include "platform/windows_text.h"

#include <sddl.h>

namespace vantry::platform {

// A security descriptor whose access list, protected from inheritance, grants the current user
// full access and nobody else anything; for a directory the entry is inherited by everything
// created inside it.
class OwnerOnlySecurity {
 public:
  explicit OwnerOnlySecurity(bool directory) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      error_ = GetLastError();
      return;
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string user(size, '\0');
    BOOL ok = GetTokenInformation(token, TokenUser, user.data(), size, &size);
    if (!ok) error_ = GetLastError();
    CloseHandle(token);
    if (!ok) return;
    wchar_t* sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
      error_ = GetLastError();
      return;
    }
    std::wstring sddl = std::wstring(L"D:P(A;") + (directory ? L"OICI" : L"") + L";FA;;;" + sid + L")";
    LocalFree(sid);
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr)) {
      error_ = GetLastError();
      return;
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
  }
  ~OwnerOnlySecurity() {
    if (descriptor_) LocalFree(descriptor_);
  }
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

  // The attributes to create with; null when the descriptor could not be made (see Error).
  SECURITY_ATTRIBUTES* Attributes() { return descriptor_ ? &attributes_ : nullptr; }
  DWORD Error() const { return error_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
  DWORD error_ = 0;
};

// Whether a mode given as permission bits asks for the owner alone (no group or other bits).
inline bool OwnerOnlyMode(unsigned mode) { return (mode & 077) == 0; }

}  // namespace vantry::platform
