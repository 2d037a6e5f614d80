// Files held open by another program with a sharing mode, as a running server or an editor
// holds them on Windows (the test helper program of tests/windows_helper), for as long as this
// object lives.
#pragma once

#ifdef _WIN32
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace vantry::test {

class HeldFiles {
 public:
  // mode: the sharing granted to others, letters r (read), w (write), d (delete), or "-" for none.
  HeldFiles(const std::string& mode, const std::vector<std::string>& paths) {
    ChildOptions o;
    o.binary = VANTRY_TEST_HELPER_PATH;
    o.args = {"hold", mode};
    o.args.insert(o.args.end(), paths.begin(), paths.end());
    child_ = std::make_unique<ChildProcess>(o);
    std::string out, err;
    while (out.find("held\n") == std::string::npos && child_->Pump(out, err, 100)) {
    }
    EXPECT_EQ(out, "held\n") << err;
  }
  ~HeldFiles() {
    child_->CloseStdin();
    child_->Wait();
  }
  HeldFiles(const HeldFiles&) = delete;
  HeldFiles& operator=(const HeldFiles&) = delete;

 private:
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace vantry::test
#endif
