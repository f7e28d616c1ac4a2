#pragma once
// Decoded sheet images kept for the sheets shown last, bounded by their total
// size (least recently used dropped first). An entry remembers the quarter turns
// it was made with, so a caller asking for other turns gets nothing. Safe to use
// from worker threads; images are shared, never copied.
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>

namespace pixmerel::app::sorting {

class SheetImageCache {
 public:
  // About twenty 300-dpi A4 pages or forty half sheets.
  static constexpr std::size_t DEFAULT_BUDGET_BYTES = std::size_t{512} << 20;

  explicit SheetImageCache(std::size_t budget_bytes = DEFAULT_BUDGET_BYTES) : budget_(budget_bytes) {}

  std::optional<cv::Mat> get(std::uint64_t sheet_id, int quarter_turns);
  void put(std::uint64_t sheet_id, int quarter_turns, cv::Mat image);
  void erase(std::uint64_t sheet_id);
  bool contains(std::uint64_t sheet_id) const;
  std::size_t bytes() const;
  std::size_t size() const;

 private:
  struct Entry {
    std::uint64_t id = 0;
    int turns = 0;
    cv::Mat image;
    std::size_t bytes = 0;
  };
  void trim_locked();

  std::size_t budget_;
  std::size_t bytes_ = 0;
  std::list<Entry> entries_;  // most recently used first
  mutable std::mutex mutex_;
};

}  // namespace pixmerel::app::sorting
