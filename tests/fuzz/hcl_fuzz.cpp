// The configuration reader on arbitrary bytes: HCL, or JSON when the text starts with "{".
// fuzz-sources: src/config/*.cpp src/platform/paths_posix.cpp src/platform/files.cpp src/platform/files_posix.cpp src/base/*.cpp
// fuzz-libs: -lcrypto
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "config/config.h"
#include "config/hcl.h"

namespace {

using vantry::hcl::Kind;
using vantry::hcl::Node;

bool render(const Node& n, std::string& out);

bool renderItems(const Node& object, std::string& out) {
  for (const auto& item : object.items) {
    for (const auto& k : item.keys) out += vantry::Quote(k) + " ";
    if (item.keys.size() == 1) out += "= ";
    if (!render(item.value, out)) return false;
    out += "\n";
  }
  return true;
}

// Writes the tree back as HCL, heredocs as quoted strings; false when it holds a JSON null,
// which HCL cannot spell.
bool render(const Node& n, std::string& out) {
  switch (n.kind) {
    case Kind::String:
    case Kind::Heredoc: out += vantry::Quote(n.text); return true;
    case Kind::Number:
    case Kind::Float:
    case Kind::Bool: out += n.text; return true;
    case Kind::Null: return false;
    case Kind::List:
      out += "[";
      for (const auto& e : n.elements) {
        if (!render(e, out)) return false;
        out += ",\n";
      }
      out += "]";
      return true;
    case Kind::Object:
      out += "{\n";
      if (!renderItems(n, out)) return false;
      out += "}";
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vantry::ParseConfig(text, "/fuzz/vantry.rc");
  auto root = vantry::hcl::ParseDocument(text);
  if (!root.ok()) {
    // Every syntax error says where it is.
    if (root.message().rfind("line ", 0) != 0) std::abort();
    return 0;
  }
  // What was read, written back out, reads the same.
  std::string once;
  if (!renderItems(*root, once)) return 0;
  auto again = vantry::hcl::Parse(once);
  if (!again.ok()) std::abort();
  std::string twice;
  if (!renderItems(*again, twice) || twice != once) std::abort();
  return 0;
}
