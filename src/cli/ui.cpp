#include "cli/ui.h"

#include <cstdlib>

#include "base/strings.h"
#include "platform/console.h"
#include "platform/environment.h"

namespace vantry {

namespace {
void writeLine(platform::Stream stream, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  platform::WriteAll(stream, line);
}
}  // namespace

void BasicUi::Output(std::string_view text) { writeLine(platform::Stream::Out, text); }
void BasicUi::Info(std::string_view text) { writeLine(platform::Stream::Out, text); }
void BasicUi::Warn(std::string_view text) { writeLine(platform::Stream::Err, text); }
void BasicUi::Error(std::string_view text) { writeLine(platform::Stream::Err, text); }

Result<std::string> BasicUi::Ask(std::string_view query) {
  std::string prompt(query);
  prompt.push_back(' ');
  auto line = platform::ReadLineOrInterrupt(prompt);
  if (!line.ok()) {
    if (line.status().kind() == StatusKind::Interrupted) platform::WriteAll(platform::Stream::Out, "\n");
    return line.status();
  }
  std::string answer = std::move(line).value();
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  return answer;
}

namespace {
// The no-color.org convention: a NO_COLOR that is present and not empty turns every colour
// sequence off, whatever the command asked for.
bool coloursSwitchedOff() {
  auto noColor = platform::GetEnv("NO_COLOR");
  return noColor && !noColor->empty();
}
}  // namespace

std::string Colorize(std::string_view text, UiColor color) {
  if (color.code == -1 || coloursSwitchedOff()) return std::string(text);
  std::string out = Format("\x1b[%d;%dm", color.bold ? 1 : 0, color.code);
  out.append(text);
  out += "\x1b[0m";
  return out;
}

bool AskYesNo(Ui& ui, std::string_view question) {
  auto answer = ui.Ask(question);
  if (!answer.ok()) return false;
  std::string word = ToLower(TrimSpace(*answer));
  return word == "y" || word == "yes";
}

}  // namespace vantry
