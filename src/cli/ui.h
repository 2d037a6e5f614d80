// The console of a command: Output, Info, Warn, Error and Ask, and its coloured wrapper.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

namespace vantry {

class Ui {
 public:
  virtual ~Ui() = default;
  virtual void Output(std::string_view text) = 0;
  virtual void Info(std::string_view text) = 0;
  virtual void Warn(std::string_view text) = 0;
  virtual void Error(std::string_view text) = 0;
  // Writes the query and a space, then reads one line; the answer has trailing CR and LF removed.
  // Errors: "interrupted" (after writing a line feed), "EOF", or a read error.
  virtual Result<std::string> Ask(std::string_view query) = 0;
};

// The plain console over standard input, output and error. Each call is one write.
class BasicUi : public Ui {
 public:
  void Output(std::string_view text) override;
  void Info(std::string_view text) override;
  void Warn(std::string_view text) override;
  void Error(std::string_view text) override;
  Result<std::string> Ask(std::string_view query) override;
};

struct UiColor {
  int code = 0;  // -1 leaves the text unwrapped
  bool bold = false;
};

struct UiColors {
  UiColor output{34, false};
  UiColor info{0, false};
  UiColor error{0, false};
  UiColor warn{0, false};
};

// ESC "[a;cm" text ESC "[0m", with a 1 when bold; the text alone when NO_COLOR is set and not
// empty.
std::string Colorize(std::string_view text, UiColor color);

class ColoredUi : public Ui {
 public:
  ColoredUi(Ui& inner, UiColors colors = {}) : inner_(inner), colors_(colors) {}
  void Output(std::string_view text) override { inner_.Output(Colorize(text, colors_.output)); }
  void Info(std::string_view text) override { inner_.Info(Colorize(text, colors_.info)); }
  void Warn(std::string_view text) override { inner_.Warn(Colorize(text, colors_.warn)); }
  void Error(std::string_view text) override { inner_.Error(Colorize(text, colors_.error)); }
  Result<std::string> Ask(std::string_view query) override {
    return inner_.Ask(Colorize(query, colors_.output));
  }

 private:
  Ui& inner_;
  UiColors colors_;
};

// A yes/no question: trimmed, lower-cased "y" or "yes" is yes; anything else, or an error, is no.
bool AskYesNo(Ui& ui, std::string_view question);

}  // namespace vantry
