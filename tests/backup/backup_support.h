// Helpers of the backup tests: small databases written by hand, the expected console lines and
// a way to drop the progress display from captured output.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <string>

#include "support/run_cli.h"

namespace vantry::test {

inline std::string Md5Of(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), n);
}

inline std::string Hex(const std::string& bytes) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

inline std::string RandomBytes(std::mt19937_64& rng, size_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = char(rng());
  return s;
}

// A chunk file: 128-byte header, data, 128-byte footer whose last 16 bytes are the MD5 of all
// bytes before them (a completed chunk) or zero (a chunk still being written).
inline std::string ChunkBytes(uint32_t number, const std::string& data, bool completed) {
  std::string header(128, '\0');
  for (int i = 0; i < 4; ++i) {
    header[6 + i] = char(number >> (8 * i));
    header[10 + i] = char(number >> (8 * i));
  }
  std::string footer(112, '\0');
  footer[0] = completed ? 1 : 0;
  std::string body = header + data + footer;
  return body + (completed ? Md5Of(body) : std::string(16, '\0'));
}

inline std::string Checkpoint(int64_t value) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[i] = char(uint64_t(value) >> (8 * i));
  return s;
}

// Writes name -> content under root, creating directories ("index/indexmap").
inline void WriteTree(const std::string& root, const std::map<std::string, std::string>& files) {
  for (const auto& [name, content] : files) {
    std::filesystem::path p = std::filesystem::path(root) / name;
    std::filesystem::create_directories(p.parent_path());
    WriteFile(p.string(), content);
  }
}

// Every regular file under root, by relative path.
inline std::map<std::string, std::string> ReadTree(const std::string& root) {
  std::map<std::string, std::string> out;
  if (!std::filesystem::exists(root)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out[std::filesystem::relative(e.path(), root).string()] = ReadFile(e.path().string());
  }
  return out;
}

// Removes every rendering of the progress display (each starts with a carriage return and ends
// where the next console write begins).
inline std::string DropProgress(const std::string& out) {
  static const std::regex re("\r[^\x1b\n]*");
  return std::regex_replace(out, re, "");
}

// Console lines as a leaf's Ui writes them.
inline std::string Out(const std::string& text) { return Colored(text, 34) + "\n"; }
inline std::string Inf(const std::string& text) { return Colored(text, 0) + "\n"; }
inline std::string Err(const std::string& text) { return Colored(text, 0) + "\n"; }
inline std::string AskLine() { return Colored("Are you sure you want to continue?", 34) + " "; }

}  // namespace vantry::test
