// The option parser on an argument vector decoded from the bytes: arguments are separated by NUL
// bytes. Its messages go to standard error, which libFuzzer points at /dev/null once at start-up
// (close_fd_mask=2) while keeping its own reports and the sanitizers' on a copy of the stream.
// fuzz-sources: src/cli/flags.cpp src/platform/console*.cpp src/base/*.cpp
// fuzz-libs: -lcrypto
// fuzz-options: -close_fd_mask=2
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/flags.h"

namespace {

// A plain decimal number agrees with the C library's reading of it.
void checkDecimal(const std::string& s) {
  size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  if (i >= s.size() || s[i] == '0' || s.size() > 40) return;
  for (size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return;
  errno = 0;
  long long want = std::strtoll(s.c_str(), nullptr, 10);
  auto got = vantry::ParseInt(s);
  if (errno == ERANGE ? got.ok() || got.message() != "value out of range" : !got.ok() || *got != want) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) args.emplace_back();
    else args.back().push_back(char(data[i]));
  }

  std::string s;
  bool b = false;
  int64_t i64 = 0;
  uint64_t u64 = 0;
  int32_t i32 = 0;
  double f = 0;
  vantry::FlagSet flags("fuzz");
  flags.String("s", &s, "d");
  flags.Bool("b", &b, true);
  flags.Int64("i", &i64, 1);
  flags.Uint64("u", &u64, 2);
  flags.Int32("n", &i32, 3);
  flags.Float64("f", &f, 0.5);
  flags.SetUsage([] {});
  (void)flags.Parse(args);

  // What is left over is always the tail of the input, in order.
  const auto& rest = flags.Args();
  if (rest.size() > args.size()) std::abort();
  for (size_t k = 0; k < rest.size(); ++k)
    if (rest[k] != args[args.size() - rest.size() + k]) std::abort();
  for (const auto& a : args) checkDecimal(a);
  (void)flags.DefaultUsage();
  return 0;
}
