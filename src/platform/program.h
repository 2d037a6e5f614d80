// The program's own command line.
#pragma once

#include <string>
#include <vector>

namespace vantry::platform {

// The arguments after the program's name, in UTF-8. On Windows they are taken from the wide
// command line: the narrow argv holds them in the ANSI code page, which mangles every name,
// path or password outside it.
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace vantry::platform
