#pragma once
// Between the control-sheets window and the generator: checks a generation
// request and builds the generator for the active profile. Holds no state.
#include <functional>
#include <memory>
#include <string>

#include "worker/sheets/sheet_export.h"

namespace pixmerel::application {

// One generation as the window asks for it. Paths are UTF-8 text.
struct ControlSheetsGenerationRequest {
  std::string source_dir;
  std::string target_dir;
  bool tables_only_mode = false;
  std::string tables_only_basis = "children";  // "children" or "total_frames"
  int children_count = 0;
  int total_frames = 0;
  int frames_per_table = 6;
  // All pages also as one PDF beside the images, for printing in one job.
  bool write_pdf = true;

  bool operator==(const ControlSheetsGenerationRequest&) const = default;
};

// Frames per table as validation reads it: 0 stays 0 (not given), 1 and 2
// become 3, above 12 becomes 12; negatives count as 0.
int normalize_frames_per_table(int value);

// Paths trimmed, basis "total_frames" or "children", counts not below 0,
// frames per table as above.
ControlSheetsGenerationRequest normalize_generation_request(const ControlSheetsGenerationRequest& request);

class ControlSheetsWorkflowService {
 public:
  using ProfileIdSource = std::function<std::string()>;

  // No source: the active profile pointer, read again for every generator.
  explicit ControlSheetsWorkflowService(ProfileIdSource active_profile_id = {});

  // The message to show, or "" when the request can run.
  std::string validate_generation_request(const ControlSheetsGenerationRequest& request) const;
  std::string validate_request(const std::string& source_dir, const std::string& target_dir) const;
  // True when the trimmed path is not empty and exists.
  bool can_open_target(const std::string& target_dir) const;

  std::unique_ptr<sheets::BlanksGenerator> create_generator_for_request(
      const ControlSheetsGenerationRequest& request) const;
  std::unique_ptr<sheets::BlanksGenerator> create_generator(const std::string& source_dir,
                                                            const std::string& target_dir) const;

 private:
  ProfileIdSource active_profile_id_;
};

}  // namespace pixmerel::application
