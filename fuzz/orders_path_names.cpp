// Arbitrary bytes as typed names and photo file names: a safe folder name never
// leaves its parent and is stable, and reading a frame number never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "worker/orders/file_sorter.h"
#include "worker/orders/safe_path_name.h"
#include "worker/orders/source_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pixmerel::orders;
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)frame_number_from_file_name(text);
  (void)is_image_file_name(text);
  const std::string safe = safe_path_name(text);
  if (safe_path_name(safe) != safe) std::abort();
  if (safe == "." || safe == ".." || safe.find('/') != std::string::npos || safe.find('\\') != std::string::npos)
    std::abort();
  for (const std::string& part : normalize_destination_parts({text, text}))
    if (part.empty() || std::filesystem::path(part).has_parent_path()) std::abort();
  return 0;
}
