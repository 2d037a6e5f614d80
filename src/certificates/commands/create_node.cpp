#include "certificates/commands/create_node.h"

#include <openssl/x509v3.h>

#include "certificates/commands/common.h"
#include "cli/error_list.h"
#include "base/strings.h"

namespace vantry {

std::string CreateNode::Help() {
  return TrimSpace(R"(
Usage: create_node [options]
  Generate a node/server TLS certificate to be used with VantryDB
Options:
  -ca-certificate             The path to the CA certificate file (default: ./ca/ca.crt)
  -ca-key                     The path to the CA key file (default: ./ca/ca.key)
  -days                       The validity period of the certificates in days (default: 1 year)
  -out                        The output directory (default: ./nodeX where X is an auto-generated number)
  -ip-addresses               Comma-separated list of IP addresses of the node
  -dns-names                  Comma-separated list of DNS names of the node

  At least one IP address or DNS name needs to be specified
)");
}

std::string CreateNode::Synopsis() { return "Generate a node/server TLS certificate to be used with VantryDB"; }

int CreateNode::Run(const std::vector<std::string>& args) {
  CreateNodeArguments arguments;
  FlagSet flags = NewFlagSet("create_node");
  flags.String("ca-certificate", &arguments.CACertificatePath, "./ca/ca.crt");
  flags.String("ca-key", &arguments.CAKeyPath, "./ca/ca.key");
  flags.String("ip-addresses", &arguments.IPAddresses, "");
  flags.String("dns-names", &arguments.DNSNames, "");
  flags.Int64("days", &arguments.Days, 0);
  flags.String("out", &arguments.OutputDir, "");
  if (!ParseFlags(flags, args)) return 1;

  ErrorList errors;
  if (arguments.CACertificatePath.empty()) errors.Add("ca-certificate is a required field");
  if (arguments.CAKeyPath.empty()) errors.Add("ca-key is a required field");
  if (arguments.IPAddresses.empty() && arguments.DNSNames.empty())
    errors.Add("at least one IP address or DNS name needs to be specified with --ip-addresses or --dns-names");
  if (arguments.Days < 0) errors.Add("days must be positive");
  if (!errors.Empty()) {
    ui_.Error(errors.Text());
    return 1;
  }

  auto caCert = certificates::readCertificateFromFile(arguments.CACertificatePath);
  if (!caCert.ok()) {
    ui_.Error(caCert.message());
    return 1;
  }
  auto caKey = certificates::readRSAKeyFromFile(arguments.CAKeyPath);
  if (!caKey.ok()) {
    ui_.Error(Format("error: %s. please note that only RSA keys are currently supported", caKey.message().c_str()));
    return 1;
  }
  auto ips = certificates::parseIPAddresses(arguments.IPAddresses);
  if (!ips.ok()) {
    ui_.Error(ips.message());
    return 1;
  }
  auto dnsNames = certificates::parseDNSNames(arguments.DNSNames);
  if (!dnsNames.ok()) {
    ui_.Error(dnsNames.message());
    return 1;
  }

  std::string directory = arguments.OutputDir;
  std::string baseName = "node";
  if (directory.empty()) {
    auto automatic = certificates::getOutputDirectory();
    if (!automatic.ok()) {
      ui_.Error(automatic.message());
      return 1;
    }
    directory = baseName = *automatic;
  }

  int years = arguments.Days == 0 ? 1 : 0;
  Status status = certificates::generateNodeCertificate(
      caCert->get(), caKey->get(), *ips, *dnsNames, certificates::kKeyBits, years, arguments.Days, directory, baseName);
  if (!status.ok()) {
    ui_.Error(status.message());
    return 1;
  }
  ui_.Output(Format("A node certificate & key file have been generated in the '%s' directory.", directory.c_str()));
  return 0;
}

namespace certificates {

Status generateNodeCertificate(const X509* caCert, const EVP_PKEY* caKey,
                               const std::vector<std::vector<uint8_t>>& ipAddresses,
                               const std::vector<std::string>& dnsNames, int keyBits, int years, int64_t days,
                               const std::string& outputDir, const std::string& baseName) {
  Issuer issuer{caCert, caKey, {}};
  // The CA's own subject key identifier links the two certificates; a CA without one is
  // identified by its key.
  const ASN1_OCTET_STRING* caKeyId = X509_get0_subject_key_id(const_cast<X509*>(caCert));
  if (caKeyId && ASN1_STRING_length(caKeyId) > 0) {
    const unsigned char* bytes = ASN1_STRING_get0_data(caKeyId);
    issuer.keyId.assign(bytes, bytes + ASN1_STRING_length(caKeyId));
  } else {
    auto computed = keyIDOf(caKey);
    if (!computed.ok()) return Status::Error("could not generate certificate: " + computed.message());
    issuer.keyId = std::move(computed).value();
  }

  CertificateTemplate tmpl;
  tmpl.keyBits = keyBits;
  tmpl.subject = [](const std::string&) { return std::vector<NameEntry>{{NID_commonName, "vantrydb-node"}}; };
  tmpl.years = years;
  tmpl.days = days;
  tmpl.ipAddresses = ipAddresses;
  tmpl.dnsNames = dnsNames;
  return generateCertificate(tmpl, &issuer,
                             {outputDir, baseName + ".crt", baseName + ".key", "certificate", "private key"});
}

}  // namespace certificates

}  // namespace vantry
