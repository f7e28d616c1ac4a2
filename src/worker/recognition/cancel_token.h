#pragma once
// A stop request a long recognition looks at between its attempts (each way up
// the page is tried, each way of finding its table), so that stopping a
// background read does not wait for a page's whole search.
#include <atomic>

namespace pixmerel::recognition {

class CancelToken {
 public:
  CancelToken() = default;
  explicit CancelToken(const std::atomic<bool>* flag) : flag_(flag) {}

  bool stopped() const { return flag_ && flag_->load(std::memory_order_relaxed); }

 private:
  const std::atomic<bool>* flag_ = nullptr;
};

}  // namespace pixmerel::recognition
