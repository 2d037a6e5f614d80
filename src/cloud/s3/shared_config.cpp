#include "cloud/s3/shared_config.h"

#include "base/strings.h"
#include "cloud/s3/chain_file.h"
#include "platform/files.h"

namespace vantry::s3 {

namespace {

// A file that is not there has no profiles; one that is there is read within the limit.
Result<std::string> readIfPresent(const std::string& path, const char* what) {
  if (path.empty()) return std::string();
  auto st = platform::StatEntry(path);
  if (st.ok() && st->kind == platform::EntryKind::Missing) return std::string();
  return ReadChainFile(path, what, kMaxSharedFileBytes);
}

// The profile a section header names, or nothing for a section of another kind.
bool sectionProfile(const std::string& header, bool configFile, std::string* name) {
  std::string inner = TrimSpace(header);
  if (!configFile) {
    *name = inner;
    return !inner.empty();
  }
  if (inner == "default") {
    *name = inner;
    return true;
  }
  if (StartsWith(inner, "profile ") || StartsWith(inner, "profile\t")) {
    *name = TrimSpace(inner.substr(8));
    return !name->empty();
  }
  return false;
}

}  // namespace

Profiles ParseProfiles(const std::string& text, bool configFile) {
  Profiles profiles;
  ProfileSettings* current = nullptr;
  bool nested = false;  // inside the indented settings under a key without a value
  for (const auto& raw : Split(text, "\n")) {
    std::string line = TrimSpace(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    bool indented = raw[0] == ' ' || raw[0] == '\t';
    if (line.front() == '[' && line.back() == ']') {
      std::string name;
      current = sectionProfile(line.substr(1, line.size() - 2), configFile, &name) ? &profiles[name] : nullptr;
      nested = false;
      continue;
    }
    if (nested && indented) continue;
    nested = false;
    if (!current) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = ToLower(TrimSpace(line.substr(0, eq)));
    std::string value = TrimSpace(line.substr(eq + 1));
    if (key.empty()) continue;
    if (value.empty()) {
      nested = true;
      continue;
    }
    (*current)[key] = value;
  }
  return profiles;
}

const ProfileSettings* SharedConfig::Find(const std::string& name) const {
  auto it = profiles.find(name);
  return it == profiles.end() ? nullptr : &it->second;
}

std::string SharedConfig::Selected(const std::string& key) const {
  const ProfileSettings* p = Find(profile);
  if (!p) return "";
  auto it = p->find(key);
  return it == p->end() ? "" : it->second;
}

Result<SharedConfig> LoadSharedConfig(const EnvLookup& env) {
  SharedConfig config;
  std::string named = env("AWS_PROFILE");
  if (!named.empty()) {
    config.profile = named;
    config.profileNamed = true;
  }
  std::string home = env("HOME");
  if (home.empty()) home = env("USERPROFILE");
  std::string credentialsFile = env("AWS_SHARED_CREDENTIALS_FILE");
  if (credentialsFile.empty() && !home.empty()) credentialsFile = home + "/.aws/credentials";
  std::string configFile = env("AWS_CONFIG_FILE");
  if (configFile.empty() && !home.empty()) configFile = home + "/.aws/config";

  auto configText = readIfPresent(configFile, "shared config file");
  if (!configText.ok()) return configText.status();
  auto credentialsText = readIfPresent(credentialsFile, "shared credentials file");
  if (!credentialsText.ok()) return credentialsText.status();
  config.profiles = ParseProfiles(*configText, true);
  for (auto& [name, settings] : ParseProfiles(*credentialsText, false)) {
    ProfileSettings& merged = config.profiles[name];
    for (auto& [k, v] : settings) merged[k] = v;
  }
  return config;
}

}  // namespace vantry::s3
