#include "certificates/commands/create_ca.h"

#include "certificates/commands/common.h"
#include "cli/error_list.h"
#include "base/strings.h"

namespace vantry {

std::string CreateCA::Help() {
  return TrimSpace(R"(
Usage: create_ca [options]
  Generate a root/CA TLS certificate to be used with VantryDB
Options:
  -days                       The validity period of the certificate in days (default: 5 years)
  -out                        The output directory (default: ./ca)
)");
}

std::string CreateCA::Synopsis() { return "Generate a root/CA TLS certificate to be used with VantryDB"; }

int CreateCA::Run(const std::vector<std::string>& args) {
  CreateCAArguments arguments;
  FlagSet flags = NewFlagSet("create_ca");
  flags.Int64("days", &arguments.Days, 0);
  flags.String("out", &arguments.OutputDir, "./ca");
  if (!ParseFlags(flags, args)) return 1;

  ErrorList errors;
  if (arguments.Days < 0) errors.Add("days must be positive");
  if (!errors.Empty()) {
    ui_.Error(errors.Text());
    return 1;
  }

  int years = arguments.Days == 0 ? 5 : 0;
  Status status =
      certificates::generateCACertificate(certificates::kKeyBits, years, arguments.Days, arguments.OutputDir);
  // A reported failure ends with 1 like every other command, so that scripts can rely on it.
  if (!status.ok()) {
    ui_.Error(status.message());
    return 1;
  }
  ui_.Output(
      Format("A CA certificate & key file have been generated in the '%s' directory", arguments.OutputDir.c_str()));
  return 0;
}

namespace certificates {

Status generateCACertificate(int keyBits, int years, int64_t days, const std::string& outputDir) {
  CertificateTemplate tmpl;
  tmpl.isCA = true;
  tmpl.keyBits = keyBits;
  tmpl.subject = [](const std::string& serialHex) {
    return std::vector<NameEntry>{
        {NID_countryName, "UK"},
        {NID_organizationName, "Vantry Ltd"},
        {NID_commonName, "VantryDB CA " + serialHex},
    };
  };
  tmpl.years = years;
  tmpl.days = days;
  return generateCertificate(tmpl, nullptr, {outputDir, "ca.crt", "ca.key", "CA certificate", "CA's private key"});
}

}  // namespace certificates

}  // namespace vantry
