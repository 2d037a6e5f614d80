#include "support/test_services.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>

#include "support/run_cli.h"

namespace vantry::test {

namespace {

std::mutex mutex;
std::map<std::string, TestService>* services = nullptr;

#ifdef _WIN32
extern "C" char** _environ;

// Under Wine the services run on the Linux side: scripts/test-windows starts them before the
// tests and hands their VAR=value lines over in the environment.
TestService start(const std::string& name) {
  TestService s;
  std::string prefix = name == "s3rver" ? "S3RVER_" : name == "azurite-oauth" ? "AZURITE_OAUTH_" : "AZURITE_";
  for (char** e = _environ; *e; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string::npos && kv.compare(0, prefix.size(), prefix) == 0) s.env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  if (s.env.empty()) s.skipReason = name + " is started by scripts/test-windows, which runs these tests; not running";
  return s;
}
#else
bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct Running {
  std::string name;
  std::string state;
};
std::vector<Running>* running = nullptr;

// VANTRY_SOURCE_DIR "/scripts/services", quoted for the shell; one literal, because GCC's
// array-bounds check misreads std::string(literal) + literal in the sanitizer builds.
std::string servicesScript() { return shellQuote(VANTRY_SOURCE_DIR "/scripts/services"); }

void stopAll() {
  if (!running) return;
  for (const auto& r : *running) {
    std::string cmd = servicesScript() + " stop " + r.name + " " + shellQuote(r.state) + " >/dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    (void)rc;
  }
}

TestService start(const std::string& name) {
  TestService service;
  if (!onPath("node") || !onPath("npm")) {
    service.skipReason = "node and npm are not installed (scripts/deps installs them with VANTRY_WITH_TEST_TOOLS=1); " +
                   name + " tests skipped";
    return service;
  }
  std::string state = MakeTempDir("vantry-" + name);
  std::string cmd = servicesScript() + " start " + name + " " + shellQuote(state) + " 2>&1";
  FILE* file = popen(cmd.c_str(), "r");
  if (!file) {
    service.error = "cannot run scripts/services";
    return service;
  }
  std::string out;
  char buf[4096];
  size_t count;
  while ((count = fread(buf, 1, sizeof buf, file)) > 0) out.append(buf, count);
  int rc = pclose(file);
  if (!running) {
    running = new std::vector<Running>();
    std::atexit(stopAll);
  }
  running->push_back({name, state});
  if (rc != 0) {
    service.error = "scripts/services start " + name + " failed:\n" + out;
    return service;
  }
  std::stringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos && eq > 0 && line.find(' ') > eq) service.env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return service;
}
#endif

}  // namespace

const TestService& SharedService(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex);
  if (!services) services = new std::map<std::string, TestService>();
  auto it = services->find(name);
  if (it == services->end()) it = services->emplace(name, start(name)).first;
  return it->second;
}

}  // namespace vantry::test
