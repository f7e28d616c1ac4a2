/*
 * Reads whole files under a byte limit and replaces files through a temporary sibling. The file
 * readers all end in read_regular_file; the JSON ones hand its bytes to parse_json_text, and each
 * outer layer keeps less of the failure: error text, then nullopt, then a fallback value. Writing
 * runs in a fixed order: check the target, create the folder, clear leftovers, fill the temporary
 * file, rename. The names temp_suffix builds and the test in is_own_temporary_name must change
 * together, since both cleanup functions choose what to delete by that test.
 */
#include "common/json_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pixmerel {

namespace fs = std::filesystem;

fs::path path_from_utf8(std::string_view utf8) {
  // The char8_t string tells the path constructor that the bytes are UTF-8; plain char would be
  // read in the platform's narrow encoding.
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string path_to_utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

// `bytes` is set only after a complete read, so an error never comes with partial data, and an
// empty file gives an empty string rather than nullopt.
FileReadResult read_regular_file(const fs::path& path, std::size_t max_bytes) {
  FileReadResult r;
  const std::string too_large = "larger than " + std::to_string(max_bytes) + " bytes";
#ifdef _WIN32
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    r.error = ec ? ec.message() : "not a regular file";
    return r;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    r.error = "cannot open file";
    return r;
  }
  std::string data;
  char buf[65536];
  while (in) {
    in.read(buf, sizeof buf);
    // The last, short read sets the stream's fail state but still delivers bytes, so they are
    // appended before the loop tests the stream again.
    data.append(buf, static_cast<std::size_t>(in.gcount()));
    if (data.size() > max_bytes) {
      r.error = too_large;
      return r;
    }
  }
  if (in.bad()) {
    r.error = "read error";
    return r;
  }
  r.bytes = std::move(data);
#else
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    r.error = std::generic_category().message(errno);
    return r;
  }
  struct stat st {};
  // Checks the open descriptor, not the path, so the file tested is the one read even if the path
  // is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    r.error = "not a regular file";
    return r;
  }
  // Comes before the reserve, so an oversized file costs no allocation.
  if (static_cast<unsigned long long>(st.st_size) > max_bytes) {
    ::close(fd);
    r.error = too_large;
    return r;
  }
  std::string data;
  data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // Neither code means the file is bad, so the read is simply tried again.
      if (errno == EINTR || errno == EAGAIN) continue;
      r.error = std::generic_category().message(errno);
      ::close(fd);
      return r;
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    if (data.size() > max_bytes) {  // the file grew while being read
      ::close(fd);
      r.error = too_large;
      return r;
    }
  }
  ::close(fd);
  r.bytes = std::move(data);
#endif
  return r;
}

std::optional<std::string> read_file_bytes(const fs::path& path, std::size_t max_bytes) {
  return read_regular_file(path, max_bytes).bytes;
}

JsonReadResult read_json_file_checked(const fs::path& path, const JsonLimits& limits) {
  FileReadResult file = read_regular_file(path, limits.max_bytes);
  if (!file.bytes) {
    JsonReadResult r;
    r.error = "file_unreadable: " + file.error;
    return r;
  }
  return parse_json_text(*file.bytes, limits);
}

std::optional<Json> try_read_json_file(const fs::path& path) { return read_json_file_checked(path).value; }

Json read_json_file(const fs::path& path, const Json& fallback) {
  auto parsed = try_read_json_file(path);
  return parsed ? std::move(*parsed) : fallback;
}

Json read_json_object_file(const fs::path& path) {
  auto parsed = try_read_json_file(path);
  if (!parsed || !parsed->is_object()) return Json::object();
  return std::move(*parsed);
}

std::string dump_json(const Json& value, int indent) {
  // With the library's default handler, dump would throw on invalid UTF-8.
  return value.dump(indent, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

namespace {

// The random number separates processes, the counter separates calls within one, including calls
// from several threads.
std::string temp_suffix() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  return ".tmp" + std::to_string(rd()) + "_" + std::to_string(counter.fetch_add(1));
}

// Empty text fails, so a name such as "a.tmp_5" is not taken for ours.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Takes the reason from errno, so callers that clean up first must put the saved value back before
// calling.
[[noreturn]] void throw_errno(const char* what, const fs::path& p) {
  throw fs::filesystem_error(what, p, std::error_code(errno, std::generic_category()));
}

}  // namespace

fs::path temporary_path_for(const fs::path& target) {
  const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
  return parent / (target.filename().native() + fs::path(temp_suffix()).native());
}

// Parsed from the right, so the target's own name may contain "_" or ".tmp". In
// "photo.json.tmp42_7" the underscore is at 16 and ".tmp" at 10, leaving "42" and "7" as the digit
// parts. A name starting at ".tmp" has no target and is refused.
bool is_own_temporary_name(std::string_view name) {
  const std::size_t underscore = name.rfind('_');
  if (underscore == std::string_view::npos || !all_digits(name.substr(underscore + 1))) return false;
  const std::size_t tmp = name.rfind(".tmp", underscore);
  if (tmp == std::string_view::npos || tmp == 0) return false;
  return all_digits(name.substr(tmp + 4, underscore - tmp - 4));
}

int remove_stale_temporary_files(const fs::path& folder, int min_age_seconds) {
  int removed = 0;
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  // A missing folder or a failed step ends the loop without throwing; the count so far is
  // returned.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_own_temporary_name(path_to_utf8(it->path().filename()))) continue;
    std::error_code e;
    // is_regular_file follows links, so links need their own test to be left alone.
    if (!it->is_regular_file(e) || it->is_symlink(e)) continue;
    const auto changed = it->last_write_time(e);
    // A file whose time cannot be read, or lies in the future, counts as young and stays.
    if (e || now - changed < std::chrono::seconds(min_age_seconds)) continue;
    if (fs::remove(it->path(), e)) ++removed;
  }
  return removed;
}

int remove_temporary_files_under(const fs::path& root) {
  int removed = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (it->is_symlink(e) || !it->is_regular_file(e)) continue;
    if (!is_own_temporary_name(path_to_utf8(it->path().filename()))) continue;
    if (fs::remove(it->path(), e)) ++removed;
  }
  return removed;
}

// The link itself is looked at first, then what it leads to, so a dangling link counts as existing
// and is refused. An error in the first look gives "", leaving any failure to the write.
std::string replace_target_problem(const fs::path& path) {
  std::error_code ec;
  const fs::file_status link = fs::symlink_status(path, ec);
  if (ec || !fs::exists(link)) return {};
  const fs::file_status target = fs::status(path, ec);
  if (!ec && fs::is_regular_file(target)) return {};
  return "not a regular file (a device, FIFO, folder or socket)";
}

void write_file_atomic(const fs::path& path, std::string_view bytes) {
  // Runs before anything is created, so a refusal leaves the disk untouched.
  if (const std::string why = replace_target_problem(path); !why.empty())
    throw fs::filesystem_error("refusing to replace what is " + why, path,
                               std::make_error_code(std::errc::invalid_argument));
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  fs::create_directories(parent);
  remove_stale_temporary_files(parent);
  const fs::path tmp = temporary_path_for(path);
#ifdef _WIN32
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out)
      throw fs::filesystem_error("cannot create temporary file", tmp, std::make_error_code(std::errc::io_error));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      out.close();
      std::error_code ignore;
      fs::remove(tmp, ignore);
      throw fs::filesystem_error("cannot write temporary file", tmp, std::make_error_code(std::errc::io_error));
    }
  }
#else
  // O_EXCL makes an existing file of that name an error instead of overwriting it.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw_errno("cannot create temporary file", path);
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part: if 6 of 10 bytes go out, the next call starts at 6 with 4 left.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close and unlink may change errno, which must still name the failed write.
      const int saved = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      errno = saved;
      throw_errno("cannot write temporary file", path);
    }
    done += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename; otherwise a crash could leave the final name on
  // incomplete contents.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int saved = errno;
    ::unlink(tmp.c_str());
    errno = saved;
    throw_errno("cannot flush temporary file", path);
  }
#endif
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) {
    // A separate code, so `ec` still holds the rename's failure for the exception.
    std::error_code ignore;
    fs::remove(tmp, ignore);
    throw fs::filesystem_error("cannot replace file", path, ec);
  }
}

void write_json_file_atomic(const fs::path& path, const Json& value, int indent, bool trailing_newline) {
  std::string text = dump_json(value, indent);
  if (trailing_newline) text.push_back('\n');
  write_file_atomic(path, text);
}

}  // namespace pixmerel
