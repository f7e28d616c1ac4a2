#pragma once
// Runs page recognitions on a pool of worker threads (all cores) and hands each
// outcome back on the GUI thread through `finished`. Background work can be
// stopped as a whole; operator requests go ahead of it.
#include <QObject>
#include <QThreadPool>
#include <atomic>
#include <memory>

#include "app/sorting/page_recognition.h"

namespace pixmerel::app::sorting {

class RecognitionRunner : public QObject {
  Q_OBJECT
 public:
  // `threads` 0 uses every core.
  explicit RecognitionRunner(int threads = 0, QObject* parent = nullptr);
  // Stops what is running between steps and waits for the workers.
  ~RecognitionRunner() override;

  void run(RecognitionRequest request);
  // Background requests started so far stop before their next heavy step.
  void stop_background();
  int max_threads() const { return pool_.maxThreadCount(); }
  int running() const { return running_; }
  int running_background() const { return running_background_; }
  // For tests and shutdown: waits until every worker has returned.
  void wait_for_workers();

 Q_SIGNALS:
  void finished(const RecognitionOutcome& outcome);

 private:
  void deliver(const RecognitionOutcome& outcome);

  QThreadPool pool_;
  std::shared_ptr<std::atomic<bool>> background_stop_;
  std::shared_ptr<std::atomic<bool>> all_stop_;
  int running_ = 0;
  int running_background_ = 0;
  int saved_cv_threads_ = -1;
};

}  // namespace pixmerel::app::sorting
