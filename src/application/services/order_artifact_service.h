#pragma once
// The export step after every report: freezes the pricing, writes the
// calculated-order snapshot and the saved bundle beside the report, and records
// their paths in the record stores.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/services/calculated_order_snapshot_service.h"
#include "application/services/order_pricing_snapshot_service.h"
#include "application/services/sorting_workflow_service.h"
#include "domain/product_price_snapshot.h"
#include "infrastructure/persistence/calculated_order_store.h"
#include "worker/records/order_records.h"

namespace pixmerel::application {

// The identity (profile id, bundle id, company name, version) of the profile the
// order was priced with. Nothing, or a profile file, product row, file-system,
// JSON or invalid-argument error, means the profile could not be read; the
// default identity is used then.
using ProfileIdentityProvider = std::function<std::optional<ProductPriceSnapshot>()>;

// Used when the profile cannot be read.
ProductPriceSnapshot default_profile_identity();

// The identity of `profile_id` as the profile editor's price snapshot gives it,
// read afresh on each call. Throws ProfileFileError when a profile file cannot be
// read and ProfileEditError when its product rows are broken.
ProfileIdentityProvider profile_identity_provider(std::string profile_id);
// The same for the profile active now (the id is taken at this call).
ProfileIdentityProvider active_profile_identity_provider();

// The price snapshot input: the identity with one active catalogue item per
// product the order was priced with (settings.products, in order).
ProductPriceSnapshot price_snapshot_from_settings(const AppSettings& settings, const ProfileIdentityProvider& identity);

class OrderArtifactService : public OrderArtifactExport {
 public:
  // Without an identity provider the profile active at construction is used.
  explicit OrderArtifactService(ProfileIdentityProvider identity = {},
                                std::shared_ptr<OrderPricingSnapshotService> pricing = nullptr,
                                std::shared_ptr<CalculatedOrderSnapshotService> snapshots = nullptr,
                                std::shared_ptr<persistence::CalculatedOrderStore> store = nullptr,
                                std::shared_ptr<persistence::CalculatedOrderHistoryStore> history = nullptr,
                                std::shared_ptr<persistence::ReportArtifactStore> report_store = nullptr);

  OrderArtifactPaths export_order_artifacts(const std::string& output_root, const AppSettings& settings,
                                            const PipelineResult& pipeline, const std::vector<OrderItem>& items,
                                            const std::string& report_path) override;
  void record_artifacts(const std::string& report_path, const OrderArtifactPaths& paths) override;

 private:
  ProfileIdentityProvider identity_;
  std::shared_ptr<OrderPricingSnapshotService> pricing_;
  std::shared_ptr<CalculatedOrderSnapshotService> snapshots_;
  std::shared_ptr<persistence::CalculatedOrderStore> store_;
  std::shared_ptr<persistence::CalculatedOrderHistoryStore> history_;
  std::shared_ptr<persistence::ReportArtifactStore> report_store_;
};

}  // namespace pixmerel::application
