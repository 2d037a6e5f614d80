// The run that s3_verify and azure_verify share once their options are parsed and their required
// ones are present: every stored file of the backup read once, as it streams, and checked the way
// verify_db checks a database directory, plus what the store recorded at upload time and what a
// restore needs. Nothing stored is changed; the report goes where verify_db's goes.
#pragma once

#include <cstdint>

#include "admin/backup/store_options.h"
#include "cli/flags.h"
#include "cli/ui.h"
#include "config/config.h"

namespace vantry {

struct StoreVerifySettings {
  bool TreatWarningsAsErrors = false;
  int64_t MaxRetryCount = 3;     // further attempts of a range that failed
  uint64_t ReadConcurrency = 8;  // ranged reads in flight; 0: 8

  // -readconcurrency and -treatwarningsaserrors; -maxretrycount comes with the Azure store's
  // options, and the S3 verify declares it itself.
  void Declare(FlagSet& flags);
};

// The command's exit code: 1 when an error (or, with TreatWarningsAsErrors, a warning) was found,
// or the store could not be listed or read.
int RunStoreVerify(Ui& ui, const Config& config, const StoreOptions& store, const StoreVerifySettings& settings);

}  // namespace vantry
