#include "web/json_table.h"

#include "base/strings.h"
#include "cli/tabwriter.h"
#include "platform/console.h"
#include "web/client.h"
#include "web/json_text.h"

namespace vantry {

Result<std::string> FormatJsonTable(const nlohmann::json& reply, const JsonTable& table) {
  if (!reply.is_object()) return Status::Error("the reply is not a JSON object");
  auto rows = reply.find(table.arrayMember);
  if (rows == reply.end() || !rows->is_array())
    return Status::Error("the reply has no \"" + table.arrayMember + "\" array");
  TabWriter writer(table.padding);
  std::string line;
  for (const auto& heading : table.headings) line += heading + "\t";
  writer.Write(line + "\n");
  size_t index = 0;
  for (const auto& row : *rows) {
    if (!row.is_object())
      return Status::Error(Format("element %zu of \"%s\" is not an object", index, table.arrayMember.c_str()));
    line.clear();
    for (const auto& member : table.members) line += FormatJsonMemberStringVerb(row, member) + "\t";
    writer.Write(line + "\n");
    ++index;
  }
  writer.Write("\n");
  return writer.Flush();
}

Result<std::string> ListingTable(const std::string& body, const JsonTable& table) {
  auto reply = ParseJson(body);
  if (!reply.ok())
    return Status::Error("[error] failed to parse " + table.what + " response as JSON. details: " + reply.message());
  auto text = FormatJsonTable(*reply, table);
  if (!text.ok()) return Status::Error("[error] the " + table.what + " response cannot be listed: " + text.message());
  return text;
}

int ShowListing(Ui& ui, const std::string& output, const std::string& body, const JsonTable& table) {
  if (output != "text") {
    PrintRawBody(body);
    return 0;
  }
  auto text = ListingTable(body, table);
  if (!text.ok()) {
    ui.Error(text.message());
    return 1;
  }
  platform::WriteAll(platform::Stream::Out, *text);
  return 0;
}

void PrintRawBody(const std::string& body) { platform::WriteAll(platform::Stream::Out, body + "\n"); }

}  // namespace vantry
