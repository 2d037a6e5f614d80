// Credentials from the helper program a profile names in credential_process: it prints a JSON
// document with Version 1, AccessKeyId, SecretAccessKey and optionally SessionToken and
// Expiration on its standard output.
#pragma once

#include <chrono>
#include <string>

#include "base/status.h"
#include "cloud/s3/credentials.h"

namespace vantry::s3 {

// The helper's output read as credentials; credentials that expired by `now` are refused. The
// messages say what is wrong without quoting anything of the output.
Result<Credentials> ParseProcessCredentials(const std::string& output, Clock::time_point now);

// Runs the command (no shell: a program and its arguments) and reads its output. A helper that
// fails, prints too much or takes longer than the timeout is an error naming only its exit
// status or the limit.
Result<Credentials> RunCredentialProcess(const std::string& command, std::chrono::milliseconds timeout,
                                         Clock::time_point now);

}  // namespace vantry::s3
