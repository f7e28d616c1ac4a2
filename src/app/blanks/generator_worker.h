#pragma once
// Runs one control-sheet generation on its own thread. The generator's
// callbacks become signals; a connection from the GUI thread is queued.
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>

#include "application/services/control_sheets_workflow_service.h"

namespace pixmerel::app::blanks {

class GeneratorWorker : public QObject {
  Q_OBJECT
 public:
  // Creates a new generator through the service (the active profile is read now).
  GeneratorWorker(const application::ControlSheetsGenerationRequest& request,
                  const application::ControlSheetsWorkflowService& service, QObject* parent = nullptr);
  ~GeneratorWorker() override;

  // Safe from any thread. After a cancel the worker emits nothing more.
  void cancel();
  // A cancel that stays valid after the worker has been deleted with its thread.
  std::function<void()> canceller() const;

 public Q_SLOTS:
  // Runs the generation on the calling thread, then ends that thread's event loop.
  void run();

 Q_SIGNALS:
  void started(int total_sheets, int orders, int images);
  void sheet_saved(const QString& file_name, int current, int total);
  void progress(int current, int total);
  void finished(const QVariantMap& result);
  void error(const QString& message);

 private:
  // Shared with canceller(): the generator and a flag that survives generate()
  // clearing the generator's own flag when it starts.
  struct Control {
    std::atomic<bool> cancelled{false};
    std::unique_ptr<sheets::BlanksGenerator> generator;
    void cancel() {
      cancelled.store(true);
      generator->cancel();
    }
  };
  bool live() const;

  std::shared_ptr<Control> control_;
};

}  // namespace pixmerel::app::blanks
