// vantry-docgen DIRECTORY: writes the manual page and the shell completions of vantry-cli, made
// from its command tables, into the directory.
#include <cstdio>
#include <fstream>
#include <string>

#include "docgen/command_model.h"
#include "docgen/completion.h"
#include "docgen/man_page.h"

namespace {

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "vantry-docgen: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vantry-docgen DIRECTORY\n");
    return 2;
  }
  auto model = vantry::docgen::BuildCommandModel();
  if (!model.ok()) {
    std::fprintf(stderr, "vantry-docgen: %s\n", model.message().c_str());
    return 1;
  }
  std::string dir = argv[1];
  bool ok = writeFile(dir + "/vantry-cli.1", vantry::docgen::ManPage(*model)) &&
            writeFile(dir + "/vantry-cli.bash", vantry::docgen::BashCompletion(*model)) &&
            writeFile(dir + "/_vantry-cli", vantry::docgen::ZshCompletion(*model)) &&
            writeFile(dir + "/vantry-cli.fish", vantry::docgen::FishCompletion(*model));
  return ok ? 0 : 1;
}
