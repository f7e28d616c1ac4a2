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
  // The pages (from 0) the check names; the window offers to go to the first.
  std::vector<int> pages = {};

  // The box as the operator reads it: title and text.
  bool operator==(const CheckFailure& o) const { return title == o.title && text == o.text; }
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

// Every listed sheet is recognised, and every page that needs a child name has
// one. Both failures name every such page.
std::optional<CheckFailure> sorting_precondition(const std::vector<PageResult>& pages, std::size_t sheet_count);

// The start frame came from no trustworthy source and the operator has not set
// the page's numbers by hand.
bool start_frame_unsettled(const PageResult& page);

// Pages (from 1) with a doubtful mark, or with ordered copies on an unsettled
// start frame.
std::vector<int> doubtful_pages(const std::vector<PageResult>& pages);
std::optional<CheckFailure> doubt_block(const std::vector<PageResult>& pages);

// The operator should look at the page: not read, a doubtful mark, ordered copies
// on an unsettled start frame, or a child name still missing where one is needed.
bool needs_attention(const PageResult& page);
// The start frame of a read page that orders copies is unsettled.
bool start_doubted(const PageResult& page);

// The nearest sheet after (`step` 1) or before (-1) `from` that needs attention,
// going round the list; a sheet without a page result needs it too. Nothing when
// no other sheet does.
std::optional<int> next_needing_attention(const std::vector<PageResult>& pages, int sheet_count, int from, int step);

}  // namespace pixmerel::app::sorting
