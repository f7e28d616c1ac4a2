#include "worker/recognition/page_orientation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <opencv2/imgproc.hpp>

#include "worker/recognition/grid_geometry.h"

namespace pixmerel::recognition {
namespace {

cv::Point2d centre_of(const cv::Rect& r) { return {r.x + r.width / 2.0, r.y + r.height / 2.0}; }

// The clockwise quarter turn that puts upright a code whose three finders are
// `a`, `b` and `c`, or -1 when they do not form a code's corner (a right angle
// between two like sides, a few finder widths long).
int turn_of_finders(const cv::Rect& a, const cv::Rect& b, const cv::Rect& c) {
  const std::array<cv::Rect, 3> f = {a, b, c};
  const double size = (std::max(a.width, a.height) + std::max(b.width, b.height) + std::max(c.width, c.height)) / 3.0;
  for (const auto& r : f) {
    const double s = std::max(r.width, r.height);
    if (s < 0.7 * size || s > 1.4 * size) return -1;
  }
  // The corner finder faces the longest side.
  size_t corner = 0;
  double longest = -1.0;
  for (size_t k = 0; k < 3; ++k) {
    const double side = cv::norm(centre_of(f[(k + 1) % 3]) - centre_of(f[(k + 2) % 3]));
    if (side > longest) {
      longest = side;
      corner = k;
    }
  }
  const cv::Point2d p = centre_of(f[corner]);
  cv::Point2d u = centre_of(f[(corner + 1) % 3]) - p, v = centre_of(f[(corner + 2) % 3]) - p;
  const double lu = cv::norm(u), lv = cv::norm(v);
  if (lu < 1.4 * size || lv < 1.4 * size || lu > 9.0 * size || lv > 9.0 * size) return -1;
  // A photo taken at a slant shortens one side and shears the corner away from a right angle.
  if (std::abs(lu - lv) > 0.25 * std::max(lu, lv)) return -1;
  if (std::abs(u.dot(v)) / (lu * lv) > 0.35) return -1;
  // With y down, the code's "right" finder comes first when u x v > 0.
  if (u.x * v.y - u.y * v.x < 0) std::swap(u, v);
  const double angle = std::atan2(u.y, u.x) * 180.0 / CV_PI;  // the code's x axis, clockwise from the image's
  const int quarter = (static_cast<int>(std::lround(angle / 90.0)) % 4 + 4) % 4;
  if (std::abs(angle - 90.0 * std::lround(angle / 90.0)) > 25.0) return -1;
  return (360 - 90 * quarter) % 360;
}

// Votes of every trio of like finders that forms a code's corner.
std::map<int, int> code_votes(const std::vector<cv::Rect>& nests) {
  std::map<int, int> votes;
  const size_t n = std::min<size_t>(nests.size(), 64);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      for (size_t k = j + 1; k < n; ++k) {
        const int t = turn_of_finders(nests[i], nests[j], nests[k]);
        if (t >= 0) ++votes[t];
      }
  return votes;
}

// Finder nests among the contours of a binary image (ink white).
std::vector<cv::Rect> finder_nests_in(const cv::Mat& bin, size_t limit) {
  std::vector<cv::Rect> found;
  std::vector<std::vector<cv::Point>> contours;
  std::vector<cv::Vec4i> tree;
  cv::findContours(bin, contours, tree, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
  for (size_t i = 0; i < contours.size() && found.size() < limit; ++i) {
    const int hole = tree[i][2];
    if (hole < 0) continue;
    const int core = tree[static_cast<size_t>(hole)][2];
    if (core < 0) continue;
    const cv::Rect outer = cv::boundingRect(contours[i]);
    const cv::Rect gap = cv::boundingRect(contours[static_cast<size_t>(hole)]);
    const cv::Rect inner = cv::boundingRect(contours[static_cast<size_t>(core)]);
    if (outer.width < 7 || outer.height < 7) continue;
    // A finder's dark ring and light ring are each a module wide; a ruled box
    // round a mark has a thin dark ring and a wide light one.
    const double dark = (outer.width - gap.width) + (outer.height - gap.height);
    const double light = (gap.width - inner.width) + (gap.height - inner.height);
    const bool rings_alike = dark > 0.0 && light >= 0.5 * dark && light <= 1.6 * dark;
    const double aspect = static_cast<double>(outer.width) / outer.height;
    const double size_ratio = static_cast<double>(inner.area()) / outer.area();
    const double inner_aspect = static_cast<double>(inner.width) / std::max(1, inner.height);
    // The core fills the smallest rectangle round it however the code is tilted
    // (its upright bounding box only while the code stands square to the image).
    const double fill =
        cv::contourArea(contours[static_cast<size_t>(core)]) /
        std::max(1.0, static_cast<double>(cv::minAreaRect(contours[static_cast<size_t>(core)]).size.area()));
    // A finder's core sits in its middle; a table cell with a mark in one of its
    // boxes nests as well, the mark off to one side.
    const cv::Point2d offset = centre_of(inner) - centre_of(outer);
    const bool centred = std::abs(offset.x) <= 0.12 * outer.width && std::abs(offset.y) <= 0.12 * outer.height;
    if (aspect > 0.5 && aspect < 2.0 && inner_aspect > 0.6 && inner_aspect < 1.7 && size_ratio > 0.06 &&
        size_ratio < 0.4 && fill > 0.75 && centred && rings_alike) {
      found.push_back(outer);
    }
  }
  return found;
}

std::vector<cv::Rect> square_nests(std::vector<cv::Rect> nests) {
  // A finder is square however the page lies; a table cell holding a boxed digit
  // nests as well, but is twice as high as wide.
  std::erase_if(nests, [](const cv::Rect& r) {
    const double aspect = static_cast<double>(r.width) / r.height;
    return aspect < 0.7 || aspect > 1.43;
  });
  return nests;
}

// The finder nests of a page for telling its turn: a global threshold first; a
// local one where light falls unevenly or the code is small; an enlarged copy
// where its rings are only two or three pixels wide (a small code in a photo, a
// low-resolution scan).
std::vector<cv::Rect> page_finder_nests(const cv::Mat& grey) {
  constexpr size_t kLimit = 256;
  cv::Mat bin;
  cv::threshold(grey, bin, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
  std::vector<cv::Rect> nests = square_nests(finder_nests_in(bin, kLimit));
  if (!code_votes(nests).empty()) return nests;
  cv::adaptiveThreshold(grey, bin, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 31, 12);
  nests = square_nests(finder_nests_in(bin, kLimit));
  if (!code_votes(nests).empty() || std::max(grey.cols, grey.rows) > 4200) return nests;
  cv::Mat big;
  cv::resize(grey, big, cv::Size(), 2.0, 2.0, cv::INTER_CUBIC);
  cv::threshold(big, bin, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
  nests = square_nests(finder_nests_in(bin, kLimit));
  for (auto& r : nests) r = cv::Rect(r.x / 2, r.y / 2, (r.width + 1) / 2, (r.height + 1) / 2);
  return nests;
}

}  // namespace

std::vector<cv::Rect> qr_finder_nests(const cv::Mat& image, size_t limit) {
  cv::Mat grey = to_grey(image), bin;
  if (grey.empty()) return {};
  cv::threshold(grey, bin, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
  return finder_nests_in(bin, limit);
}

PageTurnGuess guess_page_turns(const cv::Mat& image) {
  PageTurnGuess guess;
  const cv::Mat grey = to_grey(image);
  if (grey.empty()) return guess;
  const std::map<int, int> votes = code_votes(page_finder_nests(grey));
  int best = -1, best_votes = 0, total = 0;
  for (const auto& [turn, n] : votes) {
    total += n;
    if (n > best_votes) {
      best = turn;
      best_votes = n;
    }
  }
  // One clear direction among the codes found (an uncut page shows two codes).
  if (best >= 0 && best_votes * 2 > total) {
    guess.turns = {best};
    for (const int t : {0, 180, 90, 270})
      if (t != best) guess.turns.push_back(t);
    guess.from_code = true;
    return guess;
  }
  // No code to go by: upright first, then upside down (a page fed the wrong way
  // round), then sideways.
  guess.turns = {0, 180, 90, 270};
  return guess;
}

}  // namespace pixmerel::recognition
