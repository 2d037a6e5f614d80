#include "cli/required_options.h"

#include "cli/error_list.h"

namespace vantry {

namespace {
std::string missing(std::string_view name) { return std::string(name) + " is a required field"; }
}  // namespace

bool RequireOption(Ui& ui, const RequiredOption& option) {
  if (!option.value.empty()) return true;
  ui.Error(missing(option.name));
  return false;
}

bool RequireOptions(Ui& ui, std::initializer_list<RequiredOption> options) {
  return RequireOptions(ui, std::vector<RequiredOption>(options));
}

bool RequireOptions(Ui& ui, const std::vector<RequiredOption>& options) {
  ErrorList errors;
  for (const auto& option : options)
    if (option.value.empty()) errors.Add(missing(option.name));
  if (errors.Empty()) return true;
  ui.Error(errors.Text());
  return false;
}

}  // namespace vantry
