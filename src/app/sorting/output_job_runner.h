#pragma once
// Runs one sorting or report job at a time on a thread of its own behind the
// modal progress dialog; the result comes back on the GUI thread.
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>

#include "app/sorting/output_job.h"
#include "app/sorting/output_progress_dialog.h"

namespace pixmerel::app::sorting {

class OutputJobRunner : public QObject {
  Q_OBJECT
 public:
  using Done = std::function<void(const OutputJobResult&)>;
  using Job = std::function<OutputJobResult(const OutputJobInput&, const orders::SortProgress&)>;

  explicit OutputJobRunner(QObject* parent = nullptr);
  // Asks a running job to stop and waits for it.
  ~OutputJobRunner() override;

  bool running() const { return running_; }
  // `dialog_parent` is the window the progress dialog blocks; `done` is called on
  // the GUI thread after the dialog has closed.
  void start(Job job, OutputJobInput input, QWidget* dialog_parent, const QString& title, Done done);

  OutputProgressDialog* dialog() const { return dialog_; }

 private:
  void finished();

  QThreadPool pool_;
  QFutureWatcher<OutputJobResult> watcher_;
  std::shared_ptr<std::atomic<bool>> stop_;
  QPointer<OutputProgressDialog> dialog_;
  Done done_;
  bool running_ = false;
};

}  // namespace pixmerel::app::sorting
