#include "worker/recognition/frame_numbers.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <set>
#include <string>

#include "common/json_values.h"
#include "worker/recognition/grid_geometry.h"
#include "worker/sheets/fonts.h"

namespace pixmerel::recognition {

cv::Mat fit_digit_shape(const cv::Mat& white_on_black) {
  // Both the drawn templates and the read pieces are brought to one shape: the
  // ink's bounding box scaled, aspect kept, to fit 18 x 28 and centred on 20 x 30.
  // Stretching every piece to the full patch (as a plain resize would) turns the
  // narrow, serifed printed "1" into something closer to a "2" than to a "1".
  cv::Mat out(30, 20, CV_8UC1, cv::Scalar(0));
  const cv::Rect box = cv::boundingRect(white_on_black);
  if (box.width <= 0 || box.height <= 0) return out;
  const double scale = std::min(18.0 / box.width, 28.0 / box.height);
  const int w = std::max(1, std::min(18, static_cast<int>(std::lround(box.width * scale))));
  const int h = std::max(1, std::min(28, static_cast<int>(std::lround(box.height * scale))));
  cv::Mat scaled;
  cv::resize(white_on_black(box), scaled, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  cv::threshold(scaled, scaled, 127, 255, cv::THRESH_BINARY);
  scaled.copyTo(out(cv::Rect((20 - w) / 2, (30 - h) / 2, w, h)));
  return out;
}

const std::vector<cv::Mat>& digit_templates() {
  static const std::vector<cv::Mat> templates = [] {
    std::vector<cv::Mat> out;
    for (int d = 0; d <= 9; ++d) {
      cv::Mat t(30, 20, CV_8UC1, cv::Scalar(0));
      cv::putText(t, std::to_string(d), {2, 24}, cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(255), 2);
      cv::Mat stretched = fit_digit_shape(t);
      out.push_back(stretched);
    }
    return out;
  }();
  return templates;
}

const std::vector<cv::Mat>& printed_digit_templates() {
  static const std::vector<cv::Mat> templates = [] {
    std::vector<cv::Mat> out;
    sheets::ensure_gui_application();
    const QFont font = sheets::load_font(40, true);
    for (int d = 0; d <= 9; ++d) {
      QImage img(60, 60, QImage::Format_Grayscale8);
      img.fill(Qt::black);
      {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRect(0, 0, 60, 60), Qt::AlignCenter, QString::number(d));
      }
      const cv::Mat view(img.height(), img.width(), CV_8UC1, const_cast<uchar*>(img.constBits()),
                         static_cast<size_t>(img.bytesPerLine()));
      out.push_back(fit_digit_shape(view.clone()));
    }
    return out;
  }();
  return templates;
}

namespace {

// Sums of an 8-bit patch for the correlation coefficient.
struct PatchSums {
  double sum = 0.0, sum_sq = 0.0;
};

PatchSums patch_sums(const cv::Mat& m) {
  long long s = 0, q = 0;
  for (int y = 0; y < m.rows; ++y) {
    const uchar* p = m.ptr<uchar>(y);
    for (int x = 0; x < m.cols; ++x) {
      s += p[x];
      q += static_cast<long long>(p[x]) * p[x];
    }
  }
  return {static_cast<double>(s), static_cast<double>(q)};
}

// The normalised correlation coefficient of two 8-bit patches of one size: what
// cv::matchTemplate(TM_CCOEFF_NORMED) gives at its single position, with its
// rules for flat patches (a flat template scores 1, a flat patch 0), computed
// directly. matchTemplate goes through a Fourier transform, which for one
// position of a 20 x 30 patch costs far more than the products themselves.
double correlation_coefficient(const cv::Mat& patch, const PatchSums& ps, const cv::Mat& templ, const PatchSums& ts) {
  const double n = static_cast<double>(templ.total());
  const double templ_var = ts.sum_sq / n - (ts.sum / n) * (ts.sum / n);
  if (templ_var < std::numeric_limits<double>::epsilon()) return 1.0;
  long long cross = 0;
  for (int y = 0; y < patch.rows; ++y) {
    const uchar* p = patch.ptr<uchar>(y);
    const uchar* t = templ.ptr<uchar>(y);
    for (int x = 0; x < patch.cols; ++x) cross += static_cast<long long>(p[x]) * t[x];
  }
  const double num = static_cast<double>(cross) - ps.sum * (ts.sum / n);
  const double denom = std::sqrt(std::max(ps.sum_sq - ps.sum * ps.sum / n, 0.0)) * std::sqrt(templ_var * n);
  if (std::abs(num) < denom) return num / denom;
  if (std::abs(num) < denom * 1.125) return num > 0 ? 1.0 : -1.0;
  return 0.0;
}

double match_score(const cv::Mat& patch, const PatchSums& ps, const cv::Mat& templ) {
  if (patch.type() == CV_8UC1 && patch.size() == templ.size()) {
    return static_cast<float>(correlation_coefficient(patch, ps, templ, patch_sums(templ)));
  }
  cv::Mat res;
  cv::matchTemplate(patch, templ, res, cv::TM_CCOEFF_NORMED);
  return res.at<float>(0, 0);
}

}  // namespace

double digit_match_score(const cv::Mat& patch, const cv::Mat& templ) {
  return match_score(patch, patch.type() == CV_8UC1 ? patch_sums(patch) : PatchSums{}, templ);
}

DigitMatch score_digit(const cv::Mat& patch) {
  const auto& templates = digit_templates();
  const auto& printed = printed_digit_templates();
  const PatchSums ps = patch.type() == CV_8UC1 ? patch_sums(patch) : PatchSums{};
  DigitMatch out;
  out.score = -std::numeric_limits<double>::infinity();
  out.runner_up = -std::numeric_limits<double>::infinity();
  for (int d = 0; d <= 9; ++d) {
    double s = match_score(patch, ps, templates[static_cast<size_t>(d)]);
    s = std::max(s, match_score(patch, ps, printed[static_cast<size_t>(d)]));
    if (s > out.score) {
      out.runner_up = out.score;
      out.score = s;
      out.digit = d;
    } else if (s > out.runner_up) {
      out.runner_up = s;
    }
  }
  return out;
}

std::optional<int> match_digit(const cv::Mat& patch) {
  const DigitMatch m = score_digit(patch);
  if (m.digit < 0 || !(m.score > 0.3)) return std::nullopt;
  return m.digit;
}

FrameNumberConfig FrameNumberConfig::from_scan(const Json& scan) {
  FrameNumberConfig c;
  c.min_height_ratio = cfg_real(scan, "frame_digit_min_height_ratio", c.min_height_ratio);
  c.min_share_of_tallest = cfg_real(scan, "frame_digit_min_share_of_tallest", c.min_share_of_tallest);
  c.split_joined = cfg_bool(scan, "frame_digit_split_joined", c.split_joined);
  c.doubt_margin = cfg_real(scan, "frame_digit_doubt_margin", c.doubt_margin);
  return c;
}

namespace {

void clear_edge_ink(cv::Mat& bin) {
  const int w = bin.cols, h = bin.rows;
  auto clear_from = [&](int x, int y) {
    if (bin.at<uchar>(y, x)) cv::floodFill(bin, cv::Point(x, y), cv::Scalar(0), nullptr, cv::Scalar(), cv::Scalar(), 8);
  };
  for (int x = 0; x < w; ++x) {
    clear_from(x, 0);
    clear_from(x, h - 1);
  }
  for (int y = 0; y < h; ++y) {
    clear_from(0, y);
    clear_from(w - 1, y);
  }
}

}  // namespace

namespace {

// Bold digits stand about 0.55-0.75 of their height wide; side by side they
// advance by about 0.8 of it. A joined shape holds as many digits as its width
// has advances.
constexpr double kDigitAdvance = 0.8;

int digits_in_piece(const cv::Rect& b) {
  return std::max(1, static_cast<int>(std::lround(b.width / (kDigitAdvance * b.height))));
}

// Cuts a piece of `count` joined digits at the emptiest column near each even
// division; the ink of each part, as its own bounding box within `bin`.
std::vector<cv::Rect> split_piece(const cv::Mat& bin, const cv::Rect& b, int count) {
  std::vector<int> ink(static_cast<size_t>(b.width), 0);
  for (int y = 0; y < b.height; ++y) {
    const uchar* row = bin.ptr<uchar>(b.y + y) + b.x;
    for (int x = 0; x < b.width; ++x) ink[static_cast<size_t>(x)] += row[x] != 0;
  }
  std::vector<int> cuts = {0};
  const double step = static_cast<double>(b.width) / count;
  const int slack = std::max(1, static_cast<int>(step / 4));
  for (int j = 1; j < count; ++j) {
    const int nominal = static_cast<int>(std::lround(step * j));
    int best = nominal;
    for (int x = std::max(cuts.back() + 1, nominal - slack); x <= std::min(b.width - 1, nominal + slack); ++x) {
      const auto at = [&](int c) { return ink[static_cast<size_t>(c)]; };
      if (at(x) < at(best) || (at(x) == at(best) && std::abs(x - nominal) < std::abs(best - nominal))) best = x;
    }
    cuts.push_back(best);
  }
  cuts.push_back(b.width);
  std::vector<cv::Rect> parts;
  for (size_t j = 0; j + 1 < cuts.size(); ++j) {
    const cv::Rect slice(b.x + cuts[j], b.y, cuts[j + 1] - cuts[j], b.height);
    if (slice.width <= 0) {
      parts.emplace_back();
      continue;
    }
    const cv::Rect ink_box = cv::boundingRect(bin(slice));
    parts.push_back(ink_box.area() > 0 ? ink_box + slice.tl() : cv::Rect());
  }
  return parts;
}

}  // namespace

std::optional<long long> read_box_number(const cv::Mat& grey, const cv::Rect& box, const FrameNumberConfig& cfg) {
  const cv::Rect r = box & cv::Rect(0, 0, grey.cols, grey.rows);
  if (r.width <= 0 || r.height <= 0) return std::nullopt;
  const cv::Mat crop = grey(r);
  cv::Mat bin;
  cv::threshold(crop, bin, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
  // The boxes span whole header cells, so the ruling round a number (cell lines,
  // the table frame) lies on the crop's edge. Ink connected to the edge is ruling:
  // left in, it would close a ring round the digits and hide them from the
  // outer-contour search, or be read as a "1".
  clear_edge_ink(bin);
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(bin, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  if (contours.empty()) return std::nullopt;
  std::vector<cv::Rect> pieces, short_pieces;
  int tallest = 0;
  for (const auto& c : contours) {
    const cv::Rect b = cv::boundingRect(c);
    if (b.height >= cfg.min_height_ratio * box.height && b.width >= 3) {
      pieces.push_back(b);
      tallest = std::max(tallest, b.height);
    } else if (b.width >= 3) {
      short_pieces.push_back(b);
    }
  }
  // Digits printed small stand near the least height: some of a number's digits
  // may pass it and others not, and the ones that pass read as another number.
  // A shape nearly as tall beside the pieces kept makes the reading unsure.
  if (cfg.doubt_margin > 0.0 && !pieces.empty()) {
    int shortest = tallest;
    for (const auto& b : pieces) shortest = std::min(shortest, b.height);
    for (const auto& b : short_pieces) {
      if (b.height < 0.7 * shortest) continue;
      for (const auto& k : pieces) {
        const int overlap = std::min(b.y + b.height, k.y + k.height) - std::max(b.y, k.y);
        if (overlap >= b.height / 2) return std::nullopt;
      }
    }
  }
  if (cfg.min_share_of_tallest > 0.0) {
    std::erase_if(pieces, [&](const cv::Rect& b) { return b.height < cfg.min_share_of_tallest * tallest; });
  }
  std::stable_sort(pieces.begin(), pieces.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.x < b.x; });
  if (cfg.split_joined) {
    std::vector<cv::Rect> parts;
    for (const auto& b : pieces) {
      const int count = digits_in_piece(b);
      if (count == 1) {
        parts.push_back(b);
      } else {
        for (const auto& p : split_piece(bin, b, count)) parts.push_back(p);
      }
    }
    pieces = std::move(parts);
  }
  const bool doubt = cfg.doubt_margin > 0.0;
  std::string digits;
  for (const auto& b : pieces) {
    if (b.area() <= 0) {
      if (doubt) return std::nullopt;
      continue;
    }
    // The piece's own ink (its Otsu mask), white on black, in the common shape.
    const DigitMatch m = score_digit(fit_digit_shape(bin(b)));
    const bool matched = m.digit >= 0 && m.score > 0.3;
    if (doubt && (!matched || m.score - m.runner_up < cfg.doubt_margin)) return std::nullopt;
    if (matched) digits.push_back(static_cast<char>('0' + m.digit));
  }
  if (digits.empty()) return std::nullopt;
  // A run longer than any frame number cannot be one; it is not read at all.
  if (digits.size() > 9) return std::nullopt;
  return std::stoll(digits);
}

FrameIdReading check_frame_columns(std::vector<std::optional<int>> columns) {
  FrameIdReading out;
  std::vector<size_t> read;
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i]) read.push_back(i);
  out.valid_count = static_cast<int>(read.size());
  if (read.empty()) {
    out.is_consistent = false;
  } else {
    out.is_consistent = true;
    for (size_t k = 1; k < read.size(); ++k) {
      const long long dv = static_cast<long long>(*columns[read[k]]) - *columns[read[k - 1]];
      if (dv != static_cast<long long>(read[k] - read[k - 1])) out.is_consistent = false;
    }
  }
  if (out.valid_count >= 3 && out.is_consistent) {
    const size_t p = read.front();
    const int v = *columns[p];
    for (size_t i = 0; i < columns.size(); ++i) {
      columns[i] = v + (static_cast<int>(i) - static_cast<int>(p));
    }
    out.estimated_start = columns.empty() ? std::nullopt : columns.front();
  }
  out.columns = std::move(columns);
  return out;
}

FrameIdReading read_frame_ids(const cv::Mat& image, const Json& tmpl) {
  const int n = static_cast<int>(std::max(0LL, jv::read_int(tmpl, "columns_per_page", 6)));
  std::vector<std::optional<int>> cols(static_cast<size_t>(n));
  const cv::Mat grey = to_grey(image);
  const FrameNumberConfig cfg = FrameNumberConfig::from_scan(jv::member(tmpl, "scan"));
  auto box_of = [](const Json& b) {
    return cv::Rect(static_cast<int>(jv::read_int(b, "x", 0)), static_cast<int>(jv::read_int(b, "y", 0)),
                    static_cast<int>(jv::read_int(b, "w", 0)), static_cast<int>(jv::read_int(b, "h", 0)));
  };
  auto as_int = [](std::optional<long long> v) -> std::optional<int> {
    if (!v || *v > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(*v);
  };
  const Json& header = jv::member(tmpl, "frame_id_boxes_header");
  if (header.is_array()) {
    for (int i = 0; i < n && static_cast<size_t>(i) < header.size(); ++i) {
      if (!header[static_cast<size_t>(i)].is_object()) continue;
      cols[static_cast<size_t>(i)] = as_int(read_box_number(grey, box_of(header[static_cast<size_t>(i)]), cfg));
    }
  }
  const Json& badge = jv::member(tmpl, "frame_id_boxes_badge");
  if (badge.is_array()) {
    for (int i = 0; i < n && static_cast<size_t>(i) < badge.size(); ++i) {
      if (!badge[static_cast<size_t>(i)].is_object() || cols[static_cast<size_t>(i)]) continue;
      cols[static_cast<size_t>(i)] = as_int(read_box_number(grey, box_of(badge[static_cast<size_t>(i)]), cfg));
    }
  }
  return check_frame_columns(std::move(cols));
}

PrintedAgainstCode printed_against_start(const std::vector<std::optional<int>>& printed, int start_frame, int count) {
  PrintedAgainstCode out;
  for (int i = 0; i < count; ++i) out.columns.push_back(start_frame + i);
  std::vector<int> read;
  std::set<int> values;
  bool repeated = false;
  for (int i = 0; i < count && static_cast<size_t>(i) < printed.size(); ++i) {
    const std::optional<int>& v = printed[static_cast<size_t>(i)];
    if (!v) continue;
    read.push_back(i);
    if (static_cast<long long>(*v) != static_cast<long long>(start_frame) + i) out.disagree = true;
    if (!values.insert(*v).second) repeated = true;
  }
  if (!out.disagree || repeated) return out;
  auto value_at = [&](int col) { return *printed[static_cast<size_t>(col)]; };
  for (size_t first = 0; first < read.size();) {
    size_t last = first;
    while (last + 1 < read.size() &&
           static_cast<long long>(value_at(read[last + 1])) - value_at(read[last]) == read[last + 1] - read[last]) {
      ++last;
    }
    if (last > first) {
      for (int col = read[first]; col <= read[last]; ++col)
        out.columns[static_cast<size_t>(col)] = value_at(read[first]) + (col - read[first]);
    }
    first = last + 1;
  }
  return out;
}

}  // namespace pixmerel::recognition
