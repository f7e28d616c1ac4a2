#pragma once
// The profile records as JSON objects with the files' key names, for display
// and inspection (the command-line tool's "profile show").
#include "common/json.h"
#include "domain/profile_models.h"

namespace pixmerel {

Json to_json(const ProductDefinition& r);
Json to_json(const ProductProfile& r);
Json to_json(const PriceProfile& r);
Json to_json(const CompanyProfile& r);
Json to_json(const ControlSheetProfile& r);
Json to_json(const RecognitionProfile& r);
Json to_json(const ProfileBundle& r);
Json to_json(const ProfileValidationResult& r);

}  // namespace pixmerel
