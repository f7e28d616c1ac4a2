// update check: asks the release manifest whether a newer version exists.
// update install: installs a release archive from disk, without a network.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>

#include "application/services/update_service.h"
#include "cli/command_registry.h"
#include "common/json_file.h"
#include "common/text_rules.h"
#include "infrastructure/config/commercial_config_store.h"
#include "infrastructure/packaging/update_installer.h"
#include "infrastructure/packaging/version.h"
#include "infrastructure/persistence/update_result_store.h"
#include "infrastructure/runtime/storage.h"

namespace pixmerel::cli {
namespace {

// Offers two independent update commands: one queries the release manifest and prints JSON, the
// other installs an archive already on disk. Both answer a help request first, then validate
// arguments, and return 2 before touching the update code if those are wrong. The install path
// runs in a fixed order: prepare a plan from the archive and its hash, run the apply script, then
// read the result file. Success is reported only when the script and that file agree.
const char* USAGE =
    "usage: pixmerel-cli [--data-dir DIR] update check [--force]\n\n"
    "Checks the configured release manifest (commercial_settings.json) for the\n"
    "configured release channel and prints the check result as JSON. Each run of\n"
    "the tool starts with an empty cache, so every run asks the server; --force\n"
    "is accepted for symmetry with the service dialog.\n"
    "exit codes: 0 checked, 1 the check failed (the reason is printed), 2 bad arguments\n";

// Declared ahead because the two refer to each other: the Command below stores this function, and
// the function passes that Command to wants_help.
int run_update_check(CommandContext& ctx);

const Command update_check{"update check", "check the release manifest for a newer version (JSON)", USAGE,
                           run_update_check};

int run_update_check(CommandContext& ctx) {
  if (wants_help(ctx, update_check)) return 0;
  const ParsedArgs args = parse_args(ctx.args, {}, {"--force"});
  if (!args.error.empty() || !args.positional.empty()) {
    // front() is reached only when the parse error is empty, and then the condition above
    // guarantees at least one positional.
    ctx.err << (args.error.empty() ? "unexpected argument " + args.positional.front() : args.error) << "\n" << USAGE;
    return 2;
  }
  const updates::CommercialConfig config = updates::CommercialConfigStore().load();
  auto service = updates::build_update_service(config);
  // The version compared is the one built into the program; the channel comes from the stored
  // configuration, not from the command line.
  const updates::UpdateCheckResult r =
      service->check_for_updates(APP_VERSION, config.release_channel, args.has_flag("--force"));
  // Printed before the outcome is tested, so a failed check also leaves its JSON on out, with the
  // reason going to err.
  ctx.out << dump_json(r.to_json(), 2) << "\n";
  if (!r.checked) {
    ctx.err << "update check failed: " << r.error << "\n";
    return 1;
  }
  return 0;
}

// Must stay below update_check: objects in one file are initialized in order of definition, and
// this one reads the other.
const CommandRegistration update_check_cmd(update_check);

const char* INSTALL_USAGE =
    "usage: pixmerel-cli [--data-dir DIR] update install ARCHIVE --sha256 HEX [--dir INSTALL_DIR]\n\n"
    "Installs a release archive from disk as the update dialog does: checks its\n"
    "SHA-256, unpacks it into the update staging folder, writes the scripts and runs\n"
    "the apply script to its end (it waits while the program runs). Only the\n"
    "package's own files in INSTALL_DIR (default: the program's folder) are replaced;\n"
    "files an earlier package installed that this one drops are removed.\n"
    "exit codes: 0 installed, 1 not installed (the reason is printed), 2 bad arguments\n";

int run_update_install(CommandContext& ctx);

const Command update_install{"update install", "install a release archive from disk (offline update)", INSTALL_USAGE,
                             run_update_install};

// True for exactly 64 hex digits in either case; an empty string or 63 digits fails on length. The
// cast to unsigned char is needed because isxdigit is undefined for negative char values.
bool is_sha256_hex(const std::string& s) {
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

int run_update_install(CommandContext& ctx) {
  if (wants_help(ctx, update_install)) return 0;
  const ParsedArgs args = parse_args(ctx.args, {"--sha256", "--dir"}, {});
  // Trimmed before validation, so spaces around a pasted hash are accepted and the trimmed text is
  // what gets passed on.
  const std::string sha = text::trim(args.option("--sha256"));
  if (!args.error.empty() || args.positional.size() != 1 || !is_sha256_hex(sha)) {
    // Reports one problem at a time: the parse error, then the archive count, then the hash. With
    // both the archive and the hash missing, only the archive message appears.
    ctx.err << (!args.error.empty()           ? args.error
                : args.positional.size() != 1 ? std::string("update install needs exactly one ARCHIVE")
                                              : std::string("--sha256 needs the archive's SHA-256 as 64 hex digits"))
            << "\n"
            << INSTALL_USAGE;
    return 2;
  }
  const std::filesystem::path archive = path_from_utf8(args.positional.front());
  const std::filesystem::path install =
      args.has_option("--dir") ? path_from_utf8(args.option("--dir")) : storage::install_dir();
  const updates::PrepareUpdateResult prepared =
      updates::prepare_update_install(archive, install, storage::update_staging_dir(), sha);
  // The plan may be dereferenced only after ok() has passed. A preparation failure ends here,
  // before the apply script is started.
  if (!prepared.ok()) {
    ctx.err << "not installed: " << prepared.error << "\n";
    return 1;
  }
  const updates::UpdateInstallPlan& plan = *prepared.plan;
  ctx.out << "prepared: " << path_to_utf8(plan.extracted_dir) << "\n";
  const updates::ApplyRunResult run = updates::run_apply_script(plan);
  // Output is shown before the error test, so whatever the script printed stays visible when the
  // run fails.
  ctx.out << run.output;
  if (!run.error.empty()) {
    ctx.err << "not installed: the apply script did not run to its end: " << run.error << "\n";
    return 1;
  }
  // Loaded only after the script has ended, from the plan's install_dir, the same folder reported
  // on success.
  const auto result =
      updates::UpdateResultStore(plan.install_dir / "config" / "last_update_result.txt", std::filesystem::path())
          .load();
  // All three conditions are needed: exit code 0 with no loadable result, or with a status other
  // than "applied", still counts as not installed.
  if (run.exit_code == 0 && result && result->status == "applied") {
    ctx.out << "installed: " << result->package << " into " << path_to_utf8(plan.install_dir) << "\n"
            << "backup: " << result->backup << "\n";
    return 0;
  }
  // The exit code is always given; the stage and rollback script are added only when a result was
  // loaded and the field is filled. A result with only a stage gives "ended with code 3 at stage
  // copy", for example.
  ctx.err << "not installed: the apply script ended with code " << run.exit_code;
  if (result && !result->stage.empty()) ctx.err << " at stage " << result->stage;
  if (result && !result->rollback_script.empty()) ctx.err << "; rollback script: " << result->rollback_script;
  ctx.err << "\n";
  return 1;
}

const CommandRegistration update_install_cmd(update_install);

}  // namespace
}  // namespace pixmerel::cli
