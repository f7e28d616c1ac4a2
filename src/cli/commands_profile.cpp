// profile list|show|validate|import|create: the product-and-price profiles on disk.
#include <filesystem>
#include <ostream>

#include "application/services/profile_catalog_service.h"
#include "application/services/profile_import_service.h"
#include "cli/command_registry.h"
#include "common/json.h"
#include "common/json_file.h"
#include "domain/profile_json.h"
#include "infrastructure/config/profile_loader.h"

namespace pixmerel::cli {
namespace {

namespace fs = std::filesystem;

// Runs the profile subcommands: each run_* function parses its own arguments, calls the profiles
// namespace or an application service, and returns the exit status. Status 2 means the arguments
// were wrong, 1 means the work failed or the profile is not ok, and 0 means success. Results go to
// ctx.out, usage texts and caught exceptions to ctx.err. Validate and import both end in a
// ProfileValidationResult, printed here with errors before warnings. The functions share no state,
// and the registration objects at the end tie them to their command names.
void print_validation(std::ostream& out, const ProfileValidationResult& r) {
  for (const auto& e : r.errors) out << "error: " << e << "\n";
  for (const auto& w : r.warnings) out << "warning: " << w << "\n";
}

// The ids come one per line behind a two-character prefix, so they line up whether or not they are
// marked.
int run_list(CommandContext& ctx) {
  const ParsedArgs a = parse_args(ctx.args, {}, {});
  if (!a.error.empty() || !a.positional.empty()) {
    // One branch serves two cases: a parser error is shown as it is, while a surplus argument
    // leaves a.error empty and gets the fixed text.
    ctx.err << (a.error.empty() ? "profile list takes no arguments" : a.error) << "\n";
    return 2;
  }
  // Read once before the loop, so all ids are compared with the same active id. If that id is not
  // in the list, no line is starred.
  const std::string active = profiles::get_active_profile_id();
  for (const auto& id : profiles::list_profile_ids()) ctx.out << (id == active ? "* " : "  ") << id << "\n";
  return 0;
}

int run_show(CommandContext& ctx) {
  const ParsedArgs a = parse_args(ctx.args, {}, {});
  if (!a.error.empty() || a.positional.size() != 1) {
    ctx.err << "usage: pixmerel-cli profile show ID\n";
    return 2;
  }
  // Both the folder check and the loads below use the sanitised id, so the message and the JSON
  // may show a different id from the one typed.
  const std::string id = profiles::sanitize_profile_id(a.positional[0]);
  if (!fs::is_directory(profiles::profile_dir(id))) {
    ctx.err << "profile not found: " << id << "\n";
    return 1;
  }
  // The JSON is dumped only after all the loads have succeeded. If one of them throws, ctx.out
  // stays empty and the command ends with the exception text and status 1, so a reader never gets
  // half an object.
  try {
    Json j = Json::object();
    j["profile_id"] = id;
    j["profile_dir"] = path_to_utf8(profiles::profile_dir(id));
    j["company_profile"] = to_json(profiles::load_company_profile(id));
    j["product_profile"] = to_json(profiles::load_product_profile(id));
    j["price_profile"] = to_json(profiles::load_price_profile(id));
    j["control_sheet_profile"] = to_json(profiles::load_control_sheet_profile(id));
    j["recognition_profile"] = to_json(profiles::load_recognition_profile(id));
    j["profile_bundle"] = to_json(profiles::load_profile_bundle(id));
    ctx.out << dump_json(j, 4) << "\n";
    return 0;
  } catch (const std::exception& e) {
    ctx.err << e.what() << "\n";
    return 1;
  }
}

// An argument with a path separator (or "." / "..") names a folder; anything
// else is a profile id.
bool names_folder(const std::string& arg) {
  // Only the spelling counts, the disk is not looked at: "in/summer" and "..\summer" are folders,
  // while "summer" is an id even if the current directory holds a folder of that name. "./summer"
  // reaches that folder.
  return arg == "." || arg == ".." || arg.find('/') != std::string::npos || arg.find('\\') != std::string::npos;
}

// Gathers findings from three routes (missing folder, import source, installed profile) into one
// result, so that the printing and the exit status below need no special cases.
int run_validate(CommandContext& ctx) {
  const ParsedArgs a = parse_args(ctx.args, {}, {"--json"});
  if (!a.error.empty() || a.positional.size() != 1) {
    ctx.err << "usage: pixmerel-cli profile validate ID|DIR [--json]\n";
    return 2;
  }
  const std::string& arg = a.positional[0];
  fs::path folder;
  std::string name;
  if (names_folder(arg)) {
    folder = path_from_utf8(arg);
    // A folder is reported under the argument as typed, an id under its sanitised form.
    name = arg;
  } else {
    name = profiles::sanitize_profile_id(arg);
    folder = profiles::profile_dir(name);
  }
  ProfileValidationResult result;
  if (!fs::is_directory(folder)) {
    // A missing folder becomes an error entry rather than a message on ctx.err, so with --json the
    // caller still gets a well-formed report.
    result.errors.push_back("profile folder not found: " + path_to_utf8(folder));
  } else if (names_folder(arg)) {
    // A folder is checked as an import source: required files, then the raw values.
    result = application::ProfileImportService().validate_source(folder);
  } else {
    try {
      result = profiles::validate_profile_folder(folder);
    } catch (const std::exception& e) {
      // An exception is turned into an error entry, which makes the result not ok and keeps the
      // output in the usual shape.
      result.errors.push_back(e.what());
    }
  }
  // Must follow all the branches: errors pushed by hand above do not touch ok. Warnings do not
  // count, so two warnings and no errors still give ok and exit status 0.
  result.ok = result.errors.empty();
  if (a.has_flag("--json")) {
    ctx.out << dump_json(to_json(result), 4) << "\n";
  } else {
    ctx.out << name << ": " << (result.ok ? "ok" : "not ok") << "\n";
    print_validation(ctx.out, result);
  }
  return result.ok ? 0 : 1;
}

int run_import(CommandContext& ctx) {
  const ParsedArgs a = parse_args(ctx.args, {}, {"--overwrite"});
  if (!a.error.empty() || a.positional.size() != 2) {
    ctx.err << "usage: pixmerel-cli profile import DIR ID [--overwrite]\n";
    return 2;
  }
  try {
    // The arguments are the source folder, the new id as typed, and whether an existing profile
    // may be replaced. The id is not sanitised here but handed to the service unchanged.
    const application::ProfileImportResult r = application::ProfileImportService().import_profile(
        path_from_utf8(a.positional[0]), a.positional[1], a.has_flag("--overwrite"));
    // The target folder is printed in both outcomes; r.imported picks the wording here and the
    // exit status below. The validation findings follow the copied files, so a refused import also
    // shows its reasons.
    ctx.out << (r.imported ? "imported: " : "not imported: ") << path_to_utf8(r.target_dir) << "\n";
    for (const auto& f : r.copied_files) ctx.out << "file: " << f << "\n";
    print_validation(ctx.out, r.validation);
    return r.imported ? 0 : 1;
  } catch (const std::exception& e) {
    ctx.err << e.what() << "\n";
    return 1;
  }
}

int run_create(CommandContext& ctx) {
  const ParsedArgs a = parse_args(ctx.args, {}, {});
  if (!a.error.empty() || a.positional.size() != 1) {
    ctx.err << "usage: pixmerel-cli profile create ID\n";
    return 2;
  }
  try {
    // Prints the id returned by the service, not the argument, so a script should take the id to
    // use from this output.
    ctx.out << application::ProfileCatalogService().create_profile(a.positional[0]) << "\n";
    return 0;
  } catch (const std::exception& e) {
    ctx.err << e.what() << "\n";
    return 1;
  }
}

// These namespace-scope constants are constructed at program start. Each holds the two-word
// command name, a summary, the usage text and the function to run, so a changed option has to be
// updated both in the function's parse_args call and in the usage text here.
const CommandRegistration list_cmd({"profile list", "list the profiles (the active one marked *)",
                                    "usage: pixmerel-cli [--data-dir DIR] profile list", run_list});
const CommandRegistration show_cmd({"profile show", "print a profile's loaded records as JSON",
                                    "usage: pixmerel-cli [--data-dir DIR] profile show ID", run_show});
const CommandRegistration validate_cmd({"profile validate", "check a profile (by id or folder); exit 1 when not ok",
                                        "usage: pixmerel-cli [--data-dir DIR] profile validate ID|DIR [--json]\n"
                                        "  ID     a profile in the profiles folder\n"
                                        "  DIR    a folder of profile files, checked as an import source\n"
                                        "         (an argument holding a path separator)\n"
                                        "  --json print {\"ok\", \"errors\", \"warnings\"} as JSON",
                                        run_validate});
const CommandRegistration import_cmd({"profile import", "import a folder of profile files under a new id",
                                      "usage: pixmerel-cli [--data-dir DIR] profile import DIR ID [--overwrite]\n"
                                      "  checks and normalises the files of DIR and writes them as profile ID;\n"
                                      "  an existing profile is replaced only with --overwrite; the active profile\n"
                                      "  does not change. Exit 1 when not imported.",
                                      run_import});
const CommandRegistration create_cmd({"profile create", "create a profile as a copy of the active one and activate it",
                                      "usage: pixmerel-cli [--data-dir DIR] profile create ID\n"
                                      "  prints the sanitised id; an existing id is only activated.",
                                      run_create});

}  // namespace
}  // namespace pixmerel::cli
