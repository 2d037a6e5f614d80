// Helpers of the backup tests: small databases, the expected console lines and
// a way to drop the progress display from captured output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <string>

#include "cli/ui.h"
#include "support/db_writer.h"
#include "support/run_cli.h"

namespace vantry::test {

inline std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

inline std::string RandomBytes(std::mt19937_64& rng, size_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = char(rng());
  return s;
}

// A chunk file holding one event with the given data: completed (footer hash set) or still
// being written (initial checksum).
inline std::string ChunkBytes(uint32_t number, const std::string& data, bool completed) {
  Prepare event;
  event.data = data;
  const std::vector<std::string> records = {PrepareRecord(event)};
  return completed ? CompletedChunk(number, number, records) : UncompletedChunk(number, number, records);
}

inline std::string Checkpoint(int64_t value) { return LittleEndian64(uint64_t(value)); }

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
    if (e.is_regular_file()) out[std::filesystem::relative(e.path(), root).generic_string()] = ReadFile(e.path().string());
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

// A Ui that keeps what the engine writes, uncoloured, and answers every question with yes.
class RecordingUi : public Ui {
 public:
  void Output(std::string_view t) override { out += std::string(t) + "\n"; }
  void Info(std::string_view t) override { out += std::string(t) + "\n"; }
  void Warn(std::string_view t) override { err += std::string(t) + "\n"; }
  void Error(std::string_view t) override { err += std::string(t) + "\n"; }
  Result<std::string> Ask(std::string_view) override { return std::string("y"); }
  std::string out, err;
};

}  // namespace vantry::test
