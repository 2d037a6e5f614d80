// The shape of the projection reads that show the server's reply whatever its status.
#pragma once

#include <string>

#include "cli/ui.h"
#include "config/config.h"

namespace vantry::projections {

// Sends a GET to the URL and writes the reply body and a line feed to standard output. A
// sending failure is reported as the prefix, the URL, a line feed, "details: " and the error.
int ShowReplyBody(Ui& ui, const Config& config, const std::string& url, const std::string& failurePrefix);

}  // namespace vantry::projections
