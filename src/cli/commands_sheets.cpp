// sheets, tables, sheet-template: control-sheet pages from a photo folder,
// tables-only pages, and the recognition template of the printed table.
#include <atomic>
#include <csignal>
#include <filesystem>
#include <ostream>

#include "cli/command_registry.h"
#include "common/json.h"
#include "common/json_file.h"
#include "common/json_values.h"
#include "common/text_rules.h"
#include "infrastructure/config/profile_loader.h"
#include "worker/sheets/control_sheet_settings.h"
#include "worker/sheets/sheet_export.h"
#include "worker/sheets/sheet_template.h"

namespace pixmerel::cli {
namespace {

namespace fs = std::filesystem;

// Turns three command lines into calls on the sheet export and template code and maps the outcome
// to an exit code. Each run function parses its arguments and returns 2 on bad usage before doing
// any work. The two drawing commands then pass a lambda to run_export, which supplies the progress
// and cancel callbacks, prints the summary and translates exceptions. This flag carries Ctrl+C
// from the signal handler to the cancel callback. The template command draws no pages, so it
// bypasses run_export and handles its own exceptions. Registration objects at the end connect the
// functions to their command names.
std::atomic<bool> g_interrupted{false};

// Runs in signal context, so it does nothing but store to the atomic; printing or allocating here
// would not be signal-safe. The export notices the change through the cancel callback.
extern "C" void on_interrupt(int) { g_interrupted.store(true); }

// Ctrl+C asks the run to stop before its next page; the handler is restored after.
class InterruptScope {
 public:
  InterruptScope() {
    // Cleared before the handler is installed, so an interrupt left from an earlier run cannot
    // cancel this one, and one arriving right after installation is not lost.
    g_interrupted.store(false);
    previous_ = std::signal(SIGINT, on_interrupt);
  }
  ~InterruptScope() { std::signal(SIGINT, previous_); }
  // Copying is disabled because each copy's destructor would put the previous handler back, ending
  // the scope of the one still in use.
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  void (*previous_)(int) = SIG_DFL;
};

// An explicit --profile goes through the sanitizer before it is used as an id; without the option
// the active profile applies.
std::string profile_of(const ParsedArgs& a) {
  return a.has_option("--profile") ? profiles::sanitize_profile_id(a.option("--profile"))
                                   : profiles::get_active_profile_id();
}

// Accepts 1 to 1000000 and returns nullopt for anything else: "0", "-3", "1000001" and text that
// does not parse. The upper bound also makes the callers' casts to int lossless.
std::optional<long long> positive(const std::string& s) {
  auto v = text::parse_decimal_integer(s);
  if (!v || *v <= 0 || *v > 1000000) return std::nullopt;
  return v;
}

// Runs one export with a progress line per saved page; 0 done, 1 failed, 130 cancelled.
template <typename Run>
int run_export(CommandContext& ctx, bool tables, Run run) {
  // Declared outside the try block so that the handler stays installed until the catch branches
  // have printed their message and the function returns.
  InterruptScope interrupt;
  // Counted from events because a cancelled export throws and leaves no result to read totals
  // from.
  int saved = 0;
  // Progress and warnings go to err, while the summary and file paths go to out, so redirected
  // output holds no progress lines. Event types not matched here are ignored.
  const sheets::SheetsEventCallback on_event = [&](const Json& e) {
    if (e.value("type", "") == "file_skipped") {
      ctx.err << "warning: not a photo format, left out: " << e.value("path", "") << std::endl;
    }
    if (e.value("type", "") == "photo_unreadable") {
      ctx.err << "warning: photo could not be read, its place on the sheet stays empty: " << e.value("path", "")
              << std::endl;
    }
    if (e.value("type", "") == "sheet_saved") {
      ++saved;
      // With sheet_index 3 and total_sheets 12 the line starts with "[3/12] ". Missing fields fall
      // back to 0 or an empty string.
      ctx.err << "[" << e.value("sheet_index", 0) << "/" << e.value("total_sheets", 0) << "] "
              << e.value("file_name", "") << std::endl;
    }
  };
  // Captures nothing, since the flag is global; each call reads its current value.
  const sheets::CancelQuery cancel = [] { return g_interrupted.load(); };
  try {
    // Only this call does the drawing. It runs synchronously, so the callers' lambdas may capture
    // their locals by reference.
    const sheets::SheetsExportResult r = run(on_event, cancel);
    if (tables) {
      ctx.out << "Готово: " << r.total_sheets << " листов, " << r.total_orders << " таблиц\n";
    } else {
      ctx.out << "Готово: " << r.total_sheets << " листов, " << r.total_orders << " заказов, " << r.total_images
              << " изображений\n";
    }
    for (const auto& f : r.files) ctx.out << path_to_utf8(f) << "\n";
    // An empty pdf_file means there is no PDF path to list.
    if (!r.pdf_file.empty()) ctx.out << path_to_utf8(r.pdf_file) << "\n";
    // Left-out files and unreadable photos are totalled as warnings only; the run still returns 0.
    if (!r.skipped_files.empty())
      ctx.err << "warning: " << r.skipped_files.size() << " file(s) left out, not in a photo format\n";
    if (!r.unreadable_photos.empty())
      ctx.err << "warning: " << r.unreadable_photos.size() << " photo(s) could not be read\n";
    return 0;
  } catch (const sheets::SheetsExportCancelled& e) {
    // Has its own handler so that cancelling yields 130 and the number of pages saved so far, not
    // the general failure code 1.
    ctx.err << e.what() << " Сохранено листов: " << saved << "\n";
    return 130;
  } catch (const std::exception& e) {
    ctx.err << e.what() << "\n";
    return 1;
  }
}

int run_sheets(CommandContext& ctx) {
  const ParsedArgs a = parse_args(ctx.args, {"--profile"}, {"--pdf"});
  // Exactly two positionals are required, the photo folder first and the output folder second.
  if (!a.error.empty() || a.positional.size() != 2) {
    ctx.err << (a.error.empty() ? "" : a.error + "\n")
            << "usage: pixmerel-cli sheets PHOTO_DIR OUT_DIR [--profile ID] [--pdf]\n";
    return 2;
  }
  const fs::path photos = path_from_utf8(a.positional[0]);
  const fs::path out = path_from_utf8(a.positional[1]);
  const std::string profile = profile_of(a);
  return run_export(ctx, false, [&](const auto& on_event, const auto& cancel) {
    return sheets::export_control_sheets_from_folder(photos, out, profile, on_event, cancel, a.has_flag("--pdf"));
  });
}

int run_tables(CommandContext& ctx) {
  const ParsedArgs a = parse_args(ctx.args, {"--children", "--frames", "--per-table", "--profile"}, {"--pdf"});
  const char* usage =
      "usage: pixmerel-cli tables OUT_DIR (--children N | --frames N) [--per-table N] [--profile ID] [--pdf]\n";
  // The equality is true when both --children and --frames are given or neither is, so exactly one
  // of them gets past this check.
  if (!a.error.empty() || a.positional.size() != 1 || a.has_option("--children") == a.has_option("--frames")) {
    ctx.err << (a.error.empty() ? "" : a.error + "\n") << usage;
    return 2;
  }
  // Only one of children_count and total_frames is assigned below; the other keeps its default
  // from TablesOnlyRequest.
  sheets::TablesOnlyRequest request;
  request.profile_id = profile_of(a);
  if (a.has_option("--children")) {
    const auto n = positive(a.option("--children"));
    if (!n) {
      ctx.err << "Укажите количество детей\n";
      return 2;
    }
    request.children_count = static_cast<int>(*n);
  } else {
    const auto n = positive(a.option("--frames"));
    if (!n) {
      ctx.err << "Укажите общее количество кадров\n";
      return 2;
    }
    request.total_frames = static_cast<int>(*n);
  }
  if (a.has_option("--per-table")) {
    const auto n = positive(a.option("--per-table"));
    if (!n) {
      ctx.err << "Укажите количество кадров на таблицу\n";
      return 2;
    }
    // A table holds 3 to 12 frames; another count is refused, never changed silently.
    if (*n != sheets::normalize_frames_per_sheet(*n)) {
      ctx.err << "--per-table must be 3 to 12 frames, not " << *n << "\n";
      return 2;
    }
    request.frames_per_table = static_cast<int>(*n);
  } else {
    // Depends on profile_id, which must therefore be set on the request before this point.
    request.frames_per_table = sheets::frames_per_sheet_for_profile(request.profile_id);
  }
  const fs::path out = path_from_utf8(a.positional[0]);
  return run_export(ctx, true, [&](const auto& on_event, const auto& cancel) {
    // The callbacks exist only once run_export has made them, so the request is completed here, on
    // a copy that leaves the parsed one unchanged.
    sheets::TablesOnlyRequest r = request;
    r.on_event = on_event;
    r.cancel = cancel;
    r.write_pdf = a.has_flag("--pdf");
    return sheets::export_tables_only_control_sheets(out, r);
  });
}

int run_sheet_template(CommandContext& ctx) {
  const ParsedArgs a = parse_args(ctx.args, {"--profile", "--out"}, {});
  if (!a.error.empty() || !a.positional.empty()) {
    ctx.err << (a.error.empty() ? "" : a.error + "\n")
            << "usage: pixmerel-cli sheet-template [--profile ID] [--out FILE]\n";
    return 2;
  }
  // Covers the profile lookup as well, so an exception while resolving or loading the profile is
  // printed and returns 1.
  try {
    const std::string profile = profile_of(a);
    const fs::path current = profiles::profile_dir(profile) / "order_sheet_template.json";
    // The current template serves twice: as a fallback source for the template id and as the base
    // handed to the builder.
    const Json base = read_json_object_file(current);
    sheets::OrderSheetTemplateSpec table_spec;
    // The id is looked up in order: the control-sheet profile, then the current template, then
    // "default_order_sheet".
    table_spec.template_id = profiles::load_control_sheet_profile(profile).template_id;
    if (table_spec.template_id.empty())
      table_spec.template_id = jv::read_text(base, "template_id", "default_order_sheet");
    table_spec.frames = profiles::frames_per_sheet(profiles::load_control_sheet_profile(profile));
    // Row codes follow the order of the profile's products, so reordering products reorders the
    // codes given to the builder.
    for (const auto& p : profiles::load_profile_backed_app_settings(profile).products)
      table_spec.row_codes.push_back(p.key);
    // The layout flag is read from the raw profile file and falls back to false.
    table_spec.tables_only = jv::read_flag(
        read_json_object_file(profiles::profile_dir(profile) / CONTROL_SHEET_PROFILE_FILE), "tables_only_mode", false);
    const Json tpl = sheets::build_order_sheet_template(table_spec, base);
    if (a.has_option("--out")) {
      const fs::path out = path_from_utf8(a.option("--out"));
      // Checked before writing: a non-empty reason refuses the target with exit code 2, and
      // nothing is written. The template is already built by now, so an exception from a bad
      // profile is reported first, with code 1.
      if (const std::string why = replace_target_problem(out); !why.empty()) {
        ctx.err << "refused: " << a.option("--out") << " is " << why << "; give the path of a file\n";
        return 2;
      }
      write_json_file_atomic(out, tpl, 4, true);
    } else {
      ctx.out << dump_json(tpl, 4) << "\n";
    }
    return 0;
  } catch (const std::exception& e) {
    ctx.err << e.what() << "\n";
    return 1;
  }
}

// Nothing else in this file refers to run_sheets; the command is reached through this object,
// which is constructed during static initialization.
const CommandRegistration sheets_cmd(
    {"sheets", "draw control sheets (two orders per A4 page) from a photo folder",
     "usage: pixmerel-cli [--data-dir DIR] sheets PHOTO_DIR OUT_DIR [--profile ID] [--pdf]\n"
     "Groups the photos by top-level subfolder, cuts them into orders of the profile's\n"
     "frames per sheet and writes Sheets_<folder>[_<group>]_PageNN.jpg into OUT_DIR;\n"
     "--pdf also writes every page into Sheets_<folder>.pdf (A4, 300 dpi) for one print job.\n"
     "Ctrl+C stops before the next page (exit 130); pages already written stay.",
     run_sheets});
const CommandRegistration tables_cmd(
    {"tables", "draw tables-only sorting pages for a number of children or frames",
     "usage: pixmerel-cli [--data-dir DIR] tables OUT_DIR (--children N | --frames N) [--per-table N] [--profile ID] "
     "[--pdf]\n"
     "Writes SortingTables_PageNN.jpg into OUT_DIR (and with --pdf all of them as SortingTables.pdf);\n"
     "--per-table defaults to the profile's frames per sheet.",
     run_tables});
const CommandRegistration template_cmd(
    {"sheet-template", "compute the recognition template of the printed order table",
     "usage: pixmerel-cli [--data-dir DIR] sheet-template [--profile ID] [--out FILE]\n"
     "Prints (or writes, four-space indented) the template for the profile's products,\n"
     "frames per sheet and layout (photo half or tables-only block), keeping the tuning\n"
     "objects of the profile's current template.",
     run_sheet_template});

}  // namespace
}  // namespace pixmerel::cli
