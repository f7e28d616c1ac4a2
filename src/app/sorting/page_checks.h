#pragma once
// The checks that stop the operator: before the next page (unrecognised page,
// missing child name, repeated frame numbers) and before sorting (unrecognised
// pages, missing child names, doubtful pages, a sheet scanned twice). Each
// failure is the box the window shows.
#include <optional>
#include <string>
#include <vector>

#include "worker/records/order_records.h"

namespace pixmerel::app::sorting {

struct CheckFailure {
  std::string title;
  std::string text;

  bool operator==(const CheckFailure&) const = default;
};

// The page may be left forward: recognised and, where a digital copy needs
// one, named. A missing page result passes.
std::optional<CheckFailure> advance_check(const std::vector<PageResult>& pages, int page);

// The page's column numbers are pairwise different and shared with no other
// recognised page (the pages from 1 and at most 20 shared frames are named).
std::optional<CheckFailure> frame_number_check(const std::vector<PageResult>& pages, int page);

// Frame numbers shared between any two recognised pages (a sheet fed twice), in
// the frame-number check's words; nothing when no number repeats.
std::optional<CheckFailure> repeated_frames_check(const std::vector<PageResult>& pages);

// Every listed sheet is recognised, and every page that needs a child name has one.
std::optional<CheckFailure> sorting_precondition(const std::vector<PageResult>& pages, std::size_t sheet_count);

// The start frame came from no trustworthy source and the operator has not set
// the page's numbers by hand.
bool start_frame_unsettled(const PageResult& page);

// Pages (from 1) with a doubtful mark, or with ordered copies on an unsettled
// start frame.
std::vector<int> doubtful_pages(const std::vector<PageResult>& pages);
std::optional<CheckFailure> doubt_block(const std::vector<PageResult>& pages);

}  // namespace pixmerel::app::sorting
