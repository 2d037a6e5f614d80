#include "admin/commands/azure_verify.h"

#include "base/strings.h"
#include "admin/backup/store_command_runner.h"

namespace vantry {

std::string AzureVerify::Help() {
  return TrimSpace(R"(
Usage: azure_verify [options]
  Verifies a Vantry database backup in Azure Blob Storage without restoring it
Options:
  -storageaccountname         The name of the storage account
  -storageaccountkey          The account key of the storage account (found in 'security | access keys' on azure)
  -databasecontainer          The container of the database backup
  -indexcontainer             The container of the index backup (default: databasecontainer-index)
  -maxretrycount              The number of times to retry a read before reporting it failed (default: 3)
  -readconcurrency            The number of ranged reads in flight at once (default: 8)
  -treatwarningsaserrors      Treat warnings as errors (default: false)

The stored blobs are read and never changed. An output file called 'verify_db.error.log' will be written to the current working directory.
)");
}

int AzureVerify::Run(const std::vector<std::string>& args) {
  AzureVerifyArguments arguments;
  FlagSet flags = NewFlagSet("azure_verify");
  arguments.Store.Declare(flags);
  arguments.Verify.Declare(flags);
  if (!ParseFlags(flags, args)) return 1;
  if (!RequireAzureOptions(ui_, nullptr, arguments.Store)) return 1;
  arguments.Verify.MaxRetryCount = arguments.Store.MaxRetryCount;
  return RunStoreVerify(ui_, config_, arguments.Store, arguments.Verify);
}

}  // namespace vantry
