#include "config/config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/strings.h"
#include "config/hcl.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace vantry {

namespace {

struct Field {
  const char* key;  // as the file spells it; matched ignoring case
  std::string Config::*text;
  bool Config::*flag;
};

const Field kFields[] = {
    {"server_url", &Config::ServerUrl, nullptr},
    {"username", &Config::Username, nullptr},
    {"password", &Config::Password, nullptr},
    {"output", &Config::Output, nullptr},
    {"verbose", nullptr, &Config::Verbose},
    {"InsecureSkipVerify", nullptr, &Config::InsecureSkipVerify},
};

const Field* fieldFor(const std::string& key) {
  for (const auto& f : kFields)
    if (ToLower(key) == ToLower(f.key)) return &f;
  return nullptr;
}

// Names the key and where its value is; the value itself is never shown, it may be a password.
std::string decodeError(const std::string& key, const hcl::Node& value, const char* expected) {
  std::string where = value.pos.line > 0 ? Format(" (line %d, column %d)", value.pos.line, value.pos.column) : "";
  return Format("The value of %s in the vantry config file%s must be %s, not %s", key.c_str(), where.c_str(), expected,
                hcl::KindName(value.kind));
}

Status decodeInto(Config& config, const hcl::Node& root) {
  for (const auto& item : root.items) {
    const Field* f = fieldFor(item.keys.front());
    if (!f) continue;
    const hcl::Node& v = item.value;
    if (f->text) {
      // A whole number is taken as written, digits and all.
      if (item.keys.size() > 1 || (v.kind != hcl::Kind::String && v.kind != hcl::Kind::Heredoc && v.kind != hcl::Kind::Number))
        return Status::Error(decodeError(item.keys.front(), v, "a quoted string, a heredoc or a whole number"));
      config.*(f->text) = v.text;
    } else {
      if (item.keys.size() > 1 || v.kind != hcl::Kind::Bool) return Status::Error(decodeError(item.keys.front(), v, "true or false"));
      config.*(f->flag) = v.text == "true";
    }
  }
  return Status::Ok();
}

// The whole file; the error is the system's description of what went wrong.
Result<std::string> readAll(const std::string& path) {
  // Windows refuses to open a directory at all, where Linux opens it and fails the read; the
  // reader is told the same on both.
  auto st = platform::StatEntry(path);
  if (st.ok() && st->kind == platform::EntryKind::Directory) return Status::Error(std::strerror(EISDIR));
  std::FILE* file = platform::OpenStdioFile(path, "rb");
  if (!file) return Status::Error(std::strerror(errno));
  std::string data;
  char buf[65536];
  size_t count;
  while ((count = std::fread(buf, 1, sizeof buf, file)) > 0) data.append(buf, count);
  int err = std::ferror(file) ? errno : 0;
  std::fclose(file);
  if (err != 0) return Status::Error(std::strerror(err));
  return data;
}

}  // namespace

Result<std::string> configFile() {
  auto dir = platform::UserConfigDir();
  if (!dir.ok()) return dir.status();
  return *dir + platform::PathSeparator() + "vantry.rc";
}

Result<Config> LoadConfig(const std::string& path) {
  if (path.empty()) return Config();
  // Only a file that is not there means the defaults; any other trouble is the read's to report.
  auto st = platform::StatEntry(path);
  if (st.ok() && st->kind == platform::EntryKind::Missing) return Config();

  auto text = readAll(path);
  if (!text.ok()) return Status::Error(Format("Error reading %s: %s", path.c_str(), text.message().c_str()));
  return ParseConfig(*text, path);
}

Result<Config> ParseConfig(std::string_view text, const std::string& path) {
  auto root = hcl::ParseDocument(text);
  if (!root.ok())
    return Status::Error(Format(
        "The vantry config file at %s is in the incorrect format.\nExample contents of a good configuration file\n"
        "\tserverurl=\"https://127.0.0.1:2113\"\n\tusername=\"admin\"\n\tpassword=\"mapletoe\"\n    output=\"json\"\n"
        "\tverbose=false\n\tInsecureSkipVerify=false\nDetails: %s",
        path.c_str(), root.message().c_str()));

  Config config;
  if (Status st = decodeInto(config, *root); !st.ok()) return st;
  return config;
}

}  // namespace vantry
