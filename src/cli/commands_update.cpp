// update check: asks the release manifest whether a newer version exists.
#include <ostream>

#include "application/services/update_service.h"
#include "cli/command_registry.h"
#include "common/json_file.h"
#include "infrastructure/config/commercial_config_store.h"
#include "infrastructure/packaging/version.h"

namespace pixmerel::cli {
namespace {

const char* USAGE =
    "usage: pixmerel-cli [--data-dir DIR] update check [--force]\n\n"
    "Checks the configured release manifest (commercial_settings.json) for the\n"
    "configured release channel and prints the check result as JSON. Each run of\n"
    "the tool starts with an empty cache, so every run asks the server; --force\n"
    "is accepted for symmetry with the service dialog.\n"
    "exit codes: 0 checked, 1 the check failed (the reason is printed), 2 bad arguments\n";

// Declared ahead because update_check stores this function and its body in turn names update_check
// for the help text.
int run_update_check(CommandContext& ctx);

const Command update_check{"update check", "check the release manifest for a newer version (JSON)", USAGE,
                           run_update_check};

int run_update_check(CommandContext& ctx) {
  // Help is handled before parsing, so asking for it loads no configuration and makes no check.
  if (wants_help(ctx, update_check)) return 0;
  const ParsedArgs args = parse_args(ctx.args, {}, {"--force"});
  // A parser error takes precedence over a stray word; "update check now" gives "unexpected
  // argument now", then the usage, and 2.
  if (!args.error.empty() || !args.positional.empty()) {
    ctx.err << (args.error.empty() ? "unexpected argument " + args.positional.front() : args.error) << "\n" << USAGE;
    return 2;
  }
  const updates::CommercialConfig config = updates::CommercialConfigStore().load();
  auto service = updates::build_update_service(config);
  const updates::UpdateCheckResult r =
      service->check_for_updates(APP_VERSION, config.release_channel, args.has_flag("--force"));
  // The JSON goes to the output stream even for a failed check; the readable reason goes to the
  // error stream, so the two never mix.
  ctx.out << dump_json(r.to_json(), 2) << "\n";
  if (!r.checked) {
    ctx.err << "update check failed: " << r.error << "\n";
    return 1;
  }
  return 0;
}

// Objects in one source file are initialised in order of definition, so this must stay below
// update_check, which it takes as its argument.
const CommandRegistration update_check_cmd(update_check);

}  // namespace
}  // namespace pixmerel::cli
