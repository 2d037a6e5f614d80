/*
 * Hands a store's transcript to standard output and its warnings to standard error through
 * platform::WriteAll.
 */
#include "utils/store_output.h"

#include "platform/console.h"

namespace vantry {

void ConsoleStoreLog::Print(std::string_view text) { platform::WriteAll(platform::Stream::Out, text); }
void ConsoleStoreLog::Warn(std::string_view text) { platform::WriteAll(platform::Stream::Err, text); }

}  // namespace vantry
