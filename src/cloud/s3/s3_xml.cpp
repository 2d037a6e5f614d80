#include "cloud/s3/s3_xml.h"

#include <charconv>
#include <sstream>

#include <pugixml.hpp>

#include "base/strings.h"

namespace vantry::s3 {

namespace {

Result<pugi::xml_node> root(pugi::xml_document& doc, const std::string& body, const char* expected) {
  pugi::xml_parse_result parsed = doc.load_buffer(body.data(), body.size());
  if (!parsed) return Status::Error(std::string("malformed XML in the answer: ") + parsed.description());
  pugi::xml_node node = doc.document_element();
  if (std::string(node.name()) == "Error") {
    ServiceError serviceError;
    ParseServiceError(body, &serviceError);
    return Status::Error(serviceError.code + ": " + serviceError.message);
  }
  if (std::string(node.name()) != expected)
    return Status::Error(Format("unexpected answer: <%s> instead of <%s>", node.name(), expected));
  return node;
}

std::string toText(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw);
  return out.str();
}

}  // namespace

bool ParseServiceError(const std::string& body, ServiceError* error) {
  pugi::xml_document doc;
  if (!doc.load_buffer(body.data(), body.size())) return false;
  pugi::xml_node node = doc.child("Error");
  if (!node) return false;
  error->code = node.child_value("Code");
  error->message = node.child_value("Message");
  error->requestId = node.child_value("RequestId");
  return true;
}

Result<ListPage> ParseListObjectsV2(const std::string& body) {
  pugi::xml_document doc;
  auto parsed = root(doc, body, "ListBucketResult");
  if (!parsed.ok()) return parsed.status();
  ListPage page;
  for (pugi::xml_node c : parsed->children("Contents")) {
    page.keys.emplace_back(c.child_value("Key"));
    const std::string text = c.child_value("Size");
    int64_t size = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
    page.sizes.push_back(ec == std::errc() && end == text.data() + text.size() && size >= 0 ? size : -1);
  }
  for (pugi::xml_node c : parsed->children("CommonPrefixes")) page.commonPrefixes.emplace_back(c.child_value("Prefix"));
  page.isTruncated = std::string(parsed->child_value("IsTruncated")) == "true";
  page.nextContinuationToken = parsed->child_value("NextContinuationToken");
  if (page.isTruncated && page.nextContinuationToken.empty())
    return Status::Error("truncated listing without a continuation token");
  return page;
}

Result<std::string> ParseUploadId(const std::string& body) {
  pugi::xml_document doc;
  auto parsed = root(doc, body, "InitiateMultipartUploadResult");
  if (!parsed.ok()) return parsed.status();
  std::string id = parsed->child_value("UploadId");
  if (id.empty()) return Status::Error("the answer has no UploadId");
  return id;
}

Result<std::string> ParseCopyETag(const std::string& body) {
  pugi::xml_document doc;
  pugi::xml_parse_result pr = doc.load_buffer(body.data(), body.size());
  std::string name = pr ? doc.document_element().name() : "";
  auto parsed = root(doc, body, name == "CopyPartResult" ? "CopyPartResult" : "CopyObjectResult");
  if (!parsed.ok()) return parsed.status();
  return std::string(parsed->child_value("ETag"));
}

Result<std::vector<std::pair<std::string, ServiceError>>> ParseDeleteErrors(const std::string& body) {
  pugi::xml_document doc;
  auto parsed = root(doc, body, "DeleteResult");
  if (!parsed.ok()) return parsed.status();
  std::vector<std::pair<std::string, ServiceError>> out;
  for (pugi::xml_node e : parsed->children("Error"))
    out.emplace_back(e.child_value("Key"), ServiceError{e.child_value("Code"), e.child_value("Message"), ""});
  return out;
}

Result<MultipartUploadsPage> ParseListMultipartUploads(const std::string& body) {
  pugi::xml_document doc;
  auto parsed = root(doc, body, "ListMultipartUploadsResult");
  if (!parsed.ok()) return parsed.status();
  MultipartUploadsPage page;
  for (pugi::xml_node u : parsed->children("Upload"))
    page.uploads.push_back({u.child_value("Key"), u.child_value("UploadId"), u.child_value("Initiated")});
  page.isTruncated = std::string(parsed->child_value("IsTruncated")) == "true";
  page.nextKeyMarker = parsed->child_value("NextKeyMarker");
  page.nextUploadIdMarker = parsed->child_value("NextUploadIdMarker");
  if (page.isTruncated && page.nextKeyMarker.empty() && page.nextUploadIdMarker.empty())
    return Status::Error("truncated listing of uploads without a marker");
  return page;
}

Result<PartsPage> ParseListParts(const std::string& body) {
  pugi::xml_document doc;
  auto parsed = root(doc, body, "ListPartsResult");
  if (!parsed.ok()) return parsed.status();
  PartsPage page;
  for (pugi::xml_node p : parsed->children("Part")) page.lastModified.emplace_back(p.child_value("LastModified"));
  page.isTruncated = std::string(parsed->child_value("IsTruncated")) == "true";
  page.nextPartNumberMarker = parsed->child_value("NextPartNumberMarker");
  if (page.isTruncated && page.nextPartNumberMarker.empty())
    return Status::Error("truncated listing of parts without a marker");
  return page;
}

std::string DeleteObjectsBody(const std::vector<std::string>& keys) {
  pugi::xml_document doc;
  pugi::xml_node del = doc.append_child("Delete");
  del.append_attribute("xmlns") = "http://s3.amazonaws.com/doc/2006-03-01/";
  for (const auto& k : keys) del.append_child("Object").append_child("Key").text().set(k.c_str());
  // Only failures are reported back.
  del.append_child("Quiet").text().set("true");
  return toText(doc);
}

std::string CompleteMultipartUploadBody(const std::vector<CompletedPart>& parts) {
  pugi::xml_document doc;
  pugi::xml_node node = doc.append_child("CompleteMultipartUpload");
  node.append_attribute("xmlns") = "http://s3.amazonaws.com/doc/2006-03-01/";
  for (const auto& p : parts) {
    pugi::xml_node part = node.append_child("Part");
    part.append_child("PartNumber").text().set(std::to_string(p.partNumber).c_str());
    part.append_child("ETag").text().set(p.etag.c_str());
  }
  return toText(doc);
}

}  // namespace vantry::s3
