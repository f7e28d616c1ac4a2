#pragma once
// Which way up a scanned or photographed control sheet lies. The sheet prints its
// order code upright, so the code's three finder patterns (the corner one at the
// code's top left) give the quarter turn outright; without them the page scan
// tries upright, then upside down (or sideways, when the anchor squares frame the
// table only once the page is turned a quarter).
#include <opencv2/core.hpp>
#include <vector>

namespace pixmerel::recognition {

// The bounding boxes of the QR finder patterns in an image (a dark square ring
// round a light ring round a dark core), at most `limit` of them.
std::vector<cv::Rect> qr_finder_nests(const cv::Mat& image, size_t limit);

struct PageTurnGuess {
  // Clockwise quarter turns (0, 90, 180, 270) that may put the page upright,
  // likeliest first; never empty.
  std::vector<int> turns = {0};
  // The first turn comes from an order code's finder patterns (near certain).
  bool from_code = false;
};

// The turns worth trying on `image` (BGR or grey), cheapest evidence first.
PageTurnGuess guess_page_turns(const cv::Mat& image);

}  // namespace pixmerel::recognition
