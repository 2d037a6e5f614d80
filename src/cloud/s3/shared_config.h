// The shared credentials and config files of the AWS tools: INI text with one section per
// profile ("[name]" in the credentials file, "[profile name]" or "[default]" in the config file).
#pragma once

#include <map>
#include <string>

#include "base/status.h"
#include "cloud/s3/credentials.h"

namespace vantry::s3 {

// A profile's settings by lower-case key, values without surrounding white space.
using ProfileSettings = std::map<std::string, std::string>;
using Profiles = std::map<std::string, ProfileSettings>;

// The profiles of one file. Lines beginning with "#" or ";" are comments; an indented line under
// a key is one of its nested settings and not a setting of the profile; sections of other kinds
// ("[sso-session x]", "[services x]") are skipped. A profile given in several sections gets the
// settings of all of them, the later ones winning.
Profiles ParseProfiles(const std::string& text, bool configFile);

struct SharedConfig {
  // Both files' profiles; where both set a key of a profile, the credentials file wins.
  Profiles profiles;
  std::string profile = "default";  // AWS_PROFILE, else default
  bool profileNamed = false;        // AWS_PROFILE was set

  const ProfileSettings* Find(const std::string& name) const;
  // The key of the selected profile; empty when unset.
  std::string Selected(const std::string& key) const;
};

// The files named by AWS_SHARED_CREDENTIALS_FILE and AWS_CONFIG_FILE, else ~/.aws/credentials and
// ~/.aws/config (HOME, else USERPROFILE). A file that is not there counts as empty; one that
// cannot be read, or is larger than kMaxSharedFileBytes, is an error naming it.
Result<SharedConfig> LoadSharedConfig(const EnvLookup& env);

}  // namespace vantry::s3
