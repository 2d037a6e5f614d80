#include <aclapi.h>

#include "platform/files.h"
#include "platform/move_in.h"
#include "platform/windows_text.h"

namespace vantry::platform {

Result<bool> MoveInAsNewFile(const std::string& from, const std::string& to) {
  auto moved = RenameWithinFileSystem(from, to);
  if (!moved.ok() || !*moved) return moved;
  // A moved file keeps the permissions it inherited where it was made (a private temporary
  // directory is open to its owner only); an empty access list open to inheritance takes the new
  // directory's instead, as a file created there would.
  ACL empty;
  if (!InitializeAcl(&empty, sizeof(empty), ACL_REVISION)) return SystemError("set permissions of", to, GetLastError());
  std::wstring wide = WidePath(to);
  DWORD err = SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, &empty, nullptr);
  if (err != ERROR_SUCCESS) return SystemError("set permissions of", to, err);
  return true;
}

}  // namespace vantry::platform
