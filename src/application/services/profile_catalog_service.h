#pragma once
// The list of profiles, the active one, and new profiles made as copies of the
// active profile.
#include <string>
#include <vector>

namespace pixmerel::application {

struct ProfileCatalogEntry {
  std::string profile_id;
  std::string label;  // equal to the id
};

class ProfileCatalogService {
 public:
  std::vector<ProfileCatalogEntry> list_profiles() const;
  std::string get_active_profile_id() const;
  std::string set_active_profile_id(const std::string& profile_id) const;
  // Sanitises the id, copies the active profile's folder when the id is new,
  // makes the profile active and gives its id. Copy and write errors propagate.
  std::string create_profile(const std::string& profile_id) const;
};

}  // namespace pixmerel::application
