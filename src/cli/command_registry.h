#pragma once
// The command table of pixmerel-cli. Each commands_*.cpp file registers its
// subcommands with a static CommandRegistration, so adding a command touches only
// its own file.
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace pixmerel::cli {

struct CommandContext {
  std::vector<std::string> args;  // the words after the command's own name(s)
  std::ostream& out;
  std::ostream& err;
};

struct Command {
  std::string name;     // "version", or "profile list" for a two-word command
  std::string summary;  // one line for the overview
  std::string usage;    // full help text shown by --help
  std::function<int(CommandContext&)> run;
};

void register_command(Command command);
const std::vector<Command>& commands();

struct CommandRegistration {
  explicit CommandRegistration(Command command) { register_command(std::move(command)); }
};

// True when args hold "--help" or "-h"; prints the usage then.
bool wants_help(const CommandContext& ctx, const Command& command);

// Small argument helpers: takes "--name VALUE" out of args; nullopt-like empty
// string and false when missing. `error` is set on a flag without its value.
struct ParsedArgs {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;  // in command-line order
  std::vector<std::string> flags;
  std::string error;

  bool has_flag(const std::string& name) const;
  // The last value given for the option, or empty.
  std::string option(const std::string& name) const;
  bool has_option(const std::string& name) const;
  std::vector<std::string> option_all(const std::string& name) const;
};
// `value_options` take a value; `flag_options` do not; any other "--x" is an error.
// An option listed in `multi_options` takes every following word up to the next
// word starting with "--".
ParsedArgs parse_args(const std::vector<std::string>& args, const std::vector<std::string>& value_options,
                      const std::vector<std::string>& flag_options,
                      const std::vector<std::string>& multi_options = {});

}  // namespace pixmerel::cli
