#include "cli/file_ref.h"

#include <cerrno>
#include <cstring>

#include "base/strings.h"
#include "platform/files.h"

namespace vantry {

namespace {

// The platform's errors read "op PATH: reason"; the command's own message names the path.
std::string reasonOf(const Status& st, const std::string& path) {
  const std::string& text = st.message();
  size_t at = text.find(" " + path + ": ");
  return at == std::string::npos ? text : text.substr(at + path.size() + 3);
}

FileReference readError(FileReference ref, std::string error) {
  ref.outcome = FileReference::Outcome::ReadError;
  ref.error = std::move(error);
  return ref;
}

const std::string kTooLarge = Format("the file is larger than %zu MiB, the most a value may hold",
                                     kMaxFileReferenceBytes >> 20);

}  // namespace

FileReference ResolveFileReference(const std::string& value) {
  FileReference ref;
  if (value.empty() || value[0] != '@') {
    ref.value = value;
    return ref;
  }
  ref.path = value.substr(1);
  auto st = platform::StatEntry(ref.path);
  if (st.ok() && st->kind == platform::EntryKind::Missing) {
    ref.outcome = FileReference::Outcome::NotFound;
    return ref;
  }
  if (st.ok()) {
    // A directory opens as a stream that reads nothing, which would pass for an empty value.
    if (st->kind == platform::EntryKind::Directory) return readError(std::move(ref), std::strerror(EISDIR));
    // A regular file's size refuses it before anything is read; a device or a pipe is stopped by
    // the count of bytes read.
    if (st->kind == platform::EntryKind::File && st->size > kMaxFileReferenceBytes)
      return readError(std::move(ref), kTooLarge);
  }

  auto file = platform::File::OpenRead(ref.path);
  if (!file.ok()) return readError(std::move(ref), reasonOf(file.status(), ref.path));
  std::string data;
  char buffer[65536];
  for (;;) {
    auto n = file->Read(buffer, sizeof buffer);
    if (!n.ok()) return readError(std::move(ref), reasonOf(n.status(), ref.path));
    if (*n == 0) break;
    if (data.size() + *n > kMaxFileReferenceBytes) return readError(std::move(ref), kTooLarge);
    data.append(buffer, *n);
  }
  ref.value = std::move(data);
  return ref;
}

FileReference ResolveSecretFileReference(const std::string& value) {
  FileReference ref = ResolveFileReference(value);
  if (ref.outcome != FileReference::Outcome::Value || ref.path.empty()) return ref;
  std::string& secret = ref.value;
  // Notepad begins a UTF-8 file with a byte-order mark, which is no part of a key.
  if (secret.starts_with("\xEF\xBB\xBF")) secret.erase(0, 3);
  if (secret.size() >= 2 && secret.compare(secret.size() - 2, 2, "\r\n") == 0)
    secret.resize(secret.size() - 2);
  else if (!secret.empty() && secret.back() == '\n')
    secret.pop_back();
  return ref;
}

}  // namespace vantry
