#pragma once
// Checks that the parts of one profile belong together (their ids agree), that
// products and prices are consistent and that the recognition part fits the
// order-sheet template.
#include "common/json.h"
#include "domain/profile_models.h"

namespace pixmerel {

class ProfileValidator {
 public:
  // `template_data` is the raw order-sheet template object.
  ProfileValidationResult validate(const CompanyProfile& company, const ProductProfile& products,
                                   const PriceProfile& prices, const ControlSheetProfile& control_sheet,
                                   const RecognitionProfile& recognition, const ProfileBundle& bundle,
                                   const Json& template_data) const;
};

}  // namespace pixmerel
