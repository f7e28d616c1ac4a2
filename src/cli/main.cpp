// pixmerel-cli: the batch face of the same services the windows use.
#include <QCoreApplication>
#include <QGuiApplication>
#include <iostream>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif
#include <string>
#include <vector>

#include "cli/command_registry.h"
#include "common/json_file.h"
#include "infrastructure/runtime/resource_limits.h"
#include "infrastructure/runtime/storage.h"

namespace {

// One line of a command list: the name padded to a column, then the summary.
void print_command_line(std::ostream& out, const pixmerel::cli::Command& c) {
  out << "  " << c.name;
  for (std::size_t n = c.name.size(); n < 22; ++n) out << ' ';
  out << ' ' << c.summary << "\n";
}

void print_overview(std::ostream& out) {
  out << "usage: pixmerel-cli [--data-dir DIR] COMMAND [ARGS...]\n\n"
         "  --data-dir DIR   use DIR as the data root, as an installed build would\n"
         "                   (settings, profiles and records under DIR)\n\n"
         "commands:\n";
  for (const auto& c : pixmerel::cli::commands()) print_command_line(out, c);
  out << "\nrun 'pixmerel-cli COMMAND --help' for a command's options\n";
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before Qt starts its event loop, which cannot run without its pipes.
  if (const std::string why = pixmerel::storage::ensure_open_file_headroom(); !why.empty()) {
    std::cerr << "pixmerel-cli: " << why << "\n";
    return 1;
  }
  pixmerel::storage::fit_worker_threads_to_memory_limit();
  // Drawing needs a QGuiApplication (fonts); the offscreen platform keeps the tool
  // usable without a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#ifndef _WIN32
  // Qt warns on every start without a runtime folder; give it the private one it
  // would pick itself.
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    const std::string dir = "/tmp/runtime-" + std::to_string(::getuid());
    if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) qputenv("XDG_RUNTIME_DIR", dir.c_str());
  }
#endif
  QGuiApplication app(argc, argv);
  QCoreApplication::setApplicationName("Velantrix Sorter");

  std::vector<std::string> args(argv + 1, argv + argc);
  pixmerel::storage::StorageOverrides overrides;
  while (!args.empty() && args[0].rfind("--data-dir", 0) == 0) {
    if (args[0] == "--data-dir") {
      if (args.size() < 2) {
        std::cerr << "pixmerel-cli: --data-dir needs a folder\n";
        return 2;
      }
      overrides.data_root = pixmerel::path_from_utf8(args[1]);
      args.erase(args.begin(), args.begin() + 2);
    } else if (args[0].rfind("--data-dir=", 0) == 0) {
      overrides.data_root = pixmerel::path_from_utf8(args[0].substr(11));
      args.erase(args.begin());
    } else {
      break;
    }
  }
  pixmerel::storage::set_overrides(overrides);

  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    print_overview(std::cout);
    return args.empty() ? 2 : 0;
  }

  // Longest match first, so "profile list" wins over a plain "profile".
  const pixmerel::cli::Command* best = nullptr;
  std::size_t best_words = 0;
  for (const auto& c : pixmerel::cli::commands()) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= c.name.size()) {
      const auto sp = c.name.find(' ', start);
      words.push_back(c.name.substr(start, sp == std::string::npos ? std::string::npos : sp - start));
      if (sp == std::string::npos) break;
      start = sp + 1;
    }
    if (words.size() > args.size() || words.size() <= best_words) continue;
    bool match = true;
    for (std::size_t i = 0; i < words.size(); ++i) match = match && words[i] == args[i];
    if (match) {
      best = &c;
      best_words = words.size();
    }
  }
  if (!best) {
    // A command group ("bundle", "profile", "update") on its own or with --help:
    // its subcommands.
    std::vector<const pixmerel::cli::Command*> group;
    for (const auto& c : pixmerel::cli::commands())
      if (c.name.rfind(args[0] + " ", 0) == 0) group.push_back(&c);
    const bool help = args.size() == 2 && (args[1] == "--help" || args[1] == "-h");
    if (!group.empty() && (args.size() == 1 || help)) {
      std::ostream& out = help ? std::cout : std::cerr;
      out << "usage: pixmerel-cli [--data-dir DIR] " << args[0] << " SUBCOMMAND [ARGS...]\n\nsubcommands:\n";
      for (const auto* c : group) print_command_line(out, *c);
      out << "\nrun 'pixmerel-cli " << args[0] << " SUBCOMMAND --help' for its options\n";
      return help ? 0 : 2;
    }
    std::cerr << "pixmerel-cli: unknown command '" << args[0] << "'\n\n";
    print_overview(std::cerr);
    return 2;
  }
  pixmerel::cli::CommandContext ctx{std::vector<std::string>(args.begin() + static_cast<long>(best_words), args.end()),
                                    std::cout, std::cerr};
  if (pixmerel::cli::wants_help(ctx, *best)) return 0;
  try {
    return best->run(ctx);
  } catch (const std::exception& e) {
    std::cerr << "pixmerel-cli: " << e.what() << "\n";
    return 1;
  }
}
