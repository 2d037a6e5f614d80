// Text listings of a server reply: one table row per element of an array member.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/status.h"
#include "cli/ui.h"

namespace vantry {

struct JsonTable {
  std::string what;                   // names the reply in messages, e.g. "users"
  std::string arrayMember;            // the member holding the rows, e.g. "data"
  std::vector<std::string> headings;  // one per column
  std::vector<std::string> members;   // the element member shown in each column
  int padding = 0;
};

// The heading line, one line per element in array order, then one empty line, tab-aligned.
// Every cell, the last included, ends with a tab; members are shown in the "%s" text form.
// A reply that is not an object, lacks the array, or holds elements that are not objects is
// an error naming what is wrong.
Result<std::string> FormatJsonTable(const nlohmann::json& reply, const JsonTable& table);

// The table of a reply body. Errors are whole messages: "[error] failed to parse <what>
// response as JSON. details: ..." or "[error] the <what> response cannot be listed: ...".
Result<std::string> ListingTable(const std::string& body, const JsonTable& table);

// A listing reply as the output setting asks: the table when it is exactly "text" (its errors
// through Ui.Error), the body unchanged otherwise. Returns the exit code.
int ShowListing(Ui& ui, const std::string& output, const std::string& body, const JsonTable& table);

// Writes a reply body unchanged, followed by a line feed, to standard output.
void PrintRawBody(const std::string& body);

}  // namespace vantry
