// Feeds arbitrary bytes to the order record readers: the pricing snapshot, the
// calculated order and a bundle's canonical text and shape checks must never
// crash, whatever the file holds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "application/services/calculated_order_service.h"
#include "application/services/calculated_order_snapshot_service.h"
#include "application/services/order_pricing_snapshot_service.h"
#include "common/json.h"
#include "common/json_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pixmerel;
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Through the reader the program uses, with its depth and size limits.
  const JsonReadResult read = parse_json_text(text);
  if (!read.ok()) return 0;
  const Json& j = *read.value;
  const auto pricing = application::pricing_snapshot_from_json(j);
  (void)application::OrderPricingSnapshotService().build_summary(pricing);
  const auto order = application::calculated_order_from_json(j);
  (void)application::CalculatedOrderSnapshotService().validate_snapshot(order);
  (void)application::OrderPricingSnapshotService().validate_against_calculated_order(pricing, order);
  (void)application::canonical_json_text(j);
  (void)application::bundle_self_fingerprint("", j);
  return 0;
}
