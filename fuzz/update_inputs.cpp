// Hostile bytes from the network and from archives: the manifest parser, the
// archive member check, the version comparison and the audit normalisation must
// never crash, and a member they accept never climbs out of its folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "application/services/update_service.h"
#include "common/json.h"
#include "common/json_reader.h"
#include "infrastructure/api/update_gateway.h"
#include "infrastructure/packaging/update_installer.h"
#include "infrastructure/persistence/audit_event_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const pixmerel::JsonReadResult read =
      pixmerel::parse_json_text(bytes, {pixmerel::JSON_NETWORK_MAX_BYTES, pixmerel::JSON_MAX_DEPTH});
  if (read.ok()) {
    const pixmerel::Json& parsed = *read.value;
    (void)pixmerel::updates::parse_update_manifest(parsed, "stable");
    (void)pixmerel::audit::normalize_details(parsed);
    (void)pixmerel::updates::error_code_from_body(parsed, 400);
  }
  const std::size_t half = size / 2;
  const std::string a(bytes.substr(0, half));
  const std::string b(bytes.substr(half));
  const int ab = pixmerel::updates::compare_versions(a, b);
  if (ab != -pixmerel::updates::compare_versions(b, a)) std::abort();
  const std::string name(bytes);
  if (pixmerel::updates::is_safe_archive_member(name, false)) {
    if (name.front() == '/' || name.front() == '\\') std::abort();
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
      if (i == name.size() || name[i] == '/' || name[i] == '\\') {
        if (name.substr(start, i - start) == "..") std::abort();
        start = i + 1;
      }
    }
  }
  (void)pixmerel::updates::cmd_quoted_value(name);
  (void)pixmerel::updates::sh_quoted_value(name);
  return 0;
}
