// Collects failed checks and renders them as one text: "1 error occurred:\n\t* a\n\n" or
// "N errors occurred:\n\t* a\n\t* b\n\n".
#pragma once

#include <string>
#include <vector>

namespace vantry {

class ErrorList {
 public:
  void Add(std::string message) { errors_.push_back(std::move(message)); }
  bool Empty() const { return errors_.empty(); }
  size_t Size() const { return errors_.size(); }
  std::string Text() const;

 private:
  std::vector<std::string> errors_;
};

}  // namespace vantry
