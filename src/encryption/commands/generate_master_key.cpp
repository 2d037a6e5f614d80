#include "encryption/commands/generate_master_key.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

#include "cli/error_list.h"
#include "base/slash_path.h"
#include "base/strings.h"
#include "platform/secure_file.h"
#include "platform/files.h"

namespace vantry {

std::string GenerateMasterKey::Help() {
  return TrimSpace(R"(
Usage: generate-master-key [options]
  Generates a master key that can be used with the VantryDB Encryption-at-rest plugin
Options:
  -format                     The master key format (default: vantrydb)
  -id                         The master key ID (default: 1)
  -out                        The output directory (default: ./keys)
)");
}

std::string GenerateMasterKey::Synopsis() {
  return "Generates a master key that can be used with the VantryDB Encryption-at-rest plugin";
}

int GenerateMasterKey::Run(const std::vector<std::string>& args) {
  GenerateMasterKeyArguments arguments;
  FlagSet flags = NewFlagSet("generate-master-key");
  flags.String("format", &arguments.KeyFormat, "vantrydb");
  flags.Int64("id", &arguments.KeyId, 1);
  flags.String("out", &arguments.OutputDir, "./keys");
  if (!ParseFlags(flags, args)) return 1;

  ErrorList errors;
  if (arguments.KeyId < 1) errors.Add("id must be greater than zero");
  if (!errors.Empty()) {
    ui_.Error(errors.Text());
    return 1;
  }

  // Every reported failure ends with 1, so that a script never takes a missing key for a new one.
  auto path = encryption::generateMasterKey(arguments.KeyFormat, arguments.KeyId, arguments.OutputDir);
  if (!path.ok()) {
    ui_.Error(path.message());
    return 1;
  }
  ui_.Output("Master key successfully generated: " + *path);
  ui_.Warn("Please keep a safe backup of your master key! If you lose it, you'll lose all access to your data!");
  return 0;
}

namespace encryption {

namespace {
constexpr size_t kMasterKeyBytes = 32;
constexpr const char* kPemLabel = "VANTRYDB MASTER KEY";

std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = char(s[0] - 'A' + 'a');
  return s;
}
}  // namespace

std::string encodeMasterKeyPem(const unsigned char* key, size_t size) {
  std::string base64(4 * ((size + 2) / 3) + 1, '\0');
  int count = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), key, int(size));
  std::string pem = std::string("-----BEGIN ") + kPemLabel + "-----\n";
  pem.append(base64.data(), size_t(count));
  pem += std::string("\n-----END ") + kPemLabel + "-----\n";
  OPENSSL_cleanse(base64.data(), base64.size());
  return pem;
}

Result<std::string> generateMasterKey(const std::string& format, int64_t id, const std::string& keyDir) {
  auto st = platform::StatEntry(keyDir);
  // Only a missing name is created; any other failure of the look-up is reported as it is.
  if (!st.ok()) {
    const std::string prefix = "stat " + keyDir + ": ";
    std::string reason = StartsWith(st.message(), prefix) ? st.message().substr(prefix.size()) : st.message();
    return Status::Error("Failed to verify the output directory: " + prefix + lowerFirst(reason));
  } else if (st->kind == platform::EntryKind::Missing) {
    platform::FileStatus made = platform::MakeDirectory(keyDir, 0700);
    if (!made.ok()) return Status::Error("Failed to create the output directory: " + made.message);
  } else if (st->kind != platform::EntryKind::Directory) {
    return Status::Error("The specified path is not a directory: " + keyDir);
  }
  if (std::find(kMasterKeyFormats.begin(), kMasterKeyFormats.end(), format) == kMasterKeyFormats.end())
    return Status::Error("Invalid master key format: " + format);
  return generateVantrydbMasterKey(id, keyDir);
}

Result<std::string> generateVantrydbMasterKey(int64_t id, const std::string& keyDir) {
  unsigned char key[kMasterKeyBytes];
  if (RAND_priv_bytes(key, sizeof key) != 1) {
    char buf[256];
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    ERR_clear_error();
    return Status::Error(std::string("Failed to generate random bits: ") + buf);
  }
  std::string pem = encodeMasterKeyPem(key, sizeof key);
  OPENSSL_cleanse(key, sizeof key);

  std::string path = path::join(keyDir, Format("%lld.vantrydb.master.key", static_cast<long long>(id)));
  auto existing = platform::StatEntry(path, false);
  bool taken = !existing.ok() || existing->kind != platform::EntryKind::Missing;
  // Creating exclusively also settles a race with another run that checked at the same moment.
  platform::FileStatus written;
  if (!taken) written = platform::WriteFileWithMode(path, pem, 0400, platform::CreateMode::Exclusive);
  OPENSSL_cleanse(pem.data(), pem.size());
  if (taken || written.AlreadyExists()) return Status::Error("Master key file already exists: " + path);
  if (!written.ok()) return Status::Error("Failed to create master key file: " + written.message);
  return path;
}

}  // namespace encryption

}  // namespace vantry
