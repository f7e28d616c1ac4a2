#include "app/sorting/recognition_runner.h"

#include <QMetaObject>
#include <QPointer>
#include <opencv2/core/utility.hpp>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pixmerel::app::sorting {

RecognitionRunner::RecognitionRunner(int threads, QObject* parent)
    : QObject(parent),
      background_stop_(std::make_shared<std::atomic<bool>>(false)),
      all_stop_(std::make_shared<std::atomic<bool>>(false)) {
  pool_.setMaxThreadCount(threads > 0 ? threads : QThread::idealThreadCount());
}

RecognitionRunner::~RecognitionRunner() {
  all_stop_->store(true);
  background_stop_->store(true);
  pool_.waitForDone();
  if (saved_cv_threads_ >= 0) cv::setNumThreads(saved_cv_threads_);
}

void RecognitionRunner::run(RecognitionRequest request) {
  // Pages run side by side; OpenCV's own threads would only compete with them.
  if (saved_cv_threads_ < 0 && pool_.maxThreadCount() > 1) {
    saved_cv_threads_ = cv::getNumThreads();
    cv::setNumThreads(1);
#if defined(__GLIBC__)
    // Every page allocates and frees images of tens of megabytes; by default glibc
    // returns such blocks to the system at once and the next page faults them in
    // again, zeroed. Kept for reuse, a batch runs markedly faster.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
  }
  const bool background = request.background;
  auto stop = background ? background_stop_ : all_stop_;
  ++running_;
  if (background) ++running_background_;
  QPointer<RecognitionRunner> self(this);
  const int priority = background ? 0 : 10;
  pool_.start(
      [self, stop, request = std::move(request)]() mutable {
        RecognitionOutcome outcome = run_recognition(request, stop.get());
        request.image.reset();
        if (!self) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, outcome = std::move(outcome)]() {
              if (self) self->deliver(outcome);
            },
            Qt::QueuedConnection);
      },
      priority);
}

void RecognitionRunner::deliver(const RecognitionOutcome& outcome) {
  --running_;
  if (outcome.background) --running_background_;
  Q_EMIT finished(outcome);
#if defined(__GLIBC__)
  // Idle again: hand the memory the batch kept for reuse back to the system.
  if (running_ == 0) malloc_trim(0);
#endif
}

void RecognitionRunner::stop_background() {
  background_stop_->store(true);
  background_stop_ = std::make_shared<std::atomic<bool>>(false);
}

void RecognitionRunner::wait_for_workers() { pool_.waitForDone(); }

}  // namespace pixmerel::app::sorting
