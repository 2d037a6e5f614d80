/*
 * Creates a persistent subscription: Run parses the options into CreateArguments, checks the two
 * names and passes everything to SendSettings, whose exit code it returns. Bad options end in 1
 * before a request is sent.
 */
#include "competing/commands/create.h"

#include "cli/required_options.h"
#include "competing/commands/settings_request.h"

namespace vantry::competing {

std::string Create::Help() {
  return R"(Usage: create [options]
	Create a new subscription
Options:
  -streamid             The stream to subscribe to
  -subscription_name    The name of the subscription group
  -config               The settings to create the subscription with (Prefix with @ to load from file. e.g. @subscriptionConfig.json))";
}

int Create::Run(const std::vector<std::string>& args) {
  CreateArguments arguments;
  FlagSet flags = NewFlagSet("create");
  flags.String("streamid", &arguments.StreamID, "");
  flags.String("subscription_name", &arguments.SubscriptionName, "");
  flags.String("config", &arguments.Config, "");
  if (!ParseFlags(flags, args)) return 1;

  // -config is left out of the required options, so an empty value reaches SendSettings as it is.
  if (!RequireOptions(ui_, {{"streamid", arguments.StreamID}, {"subscription_name", arguments.SubscriptionName}}))
    return 1;
  // Both 200 and 201 count as success here, where update takes 200 alone.
  return SendSettings(ui_, config_, {.verb = "create", .method = "PUT", .accepted = {200, 201},
                                     .stream = arguments.StreamID, .group = arguments.SubscriptionName,
                                     .settings = arguments.Config});
}

}  // namespace vantry::competing
