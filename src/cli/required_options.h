// Checks of required text options; an option is missing when its value is empty.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "cli/ui.h"

namespace vantry {

struct RequiredOption {
  std::string_view name;
  const std::string& value;
};

// A command with one required option: "<name> is a required field" on its own.
bool RequireOption(Ui& ui, const RequiredOption& option);

// Every missing option, in the order given, in one error-list text (also for a single entry).
bool RequireOptions(Ui& ui, std::initializer_list<RequiredOption> options);
bool RequireOptions(Ui& ui, const std::vector<RequiredOption>& options);

}  // namespace vantry
