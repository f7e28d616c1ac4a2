#include "app/blanks/generator_worker.h"

#include <QCoreApplication>
#include <QThread>
#include <exception>

namespace pixmerel::app::blanks {

GeneratorWorker::GeneratorWorker(const application::ControlSheetsGenerationRequest& request,
                                 const application::ControlSheetsWorkflowService& service, QObject* parent)
    : QObject(parent), control_(std::make_shared<Control>()) {
  control_->generator = service.create_generator_for_request(request);
  control_->generator->set_callbacks(
      [this](int sheets, int orders, int images) {
        if (live()) Q_EMIT started(sheets, orders, images);
      },
      [this](const std::string& file_name, int current, int total) {
        // A page finished after a cancel is on disk all the same: report it.
        live();
        Q_EMIT sheet_saved(QString::fromStdString(file_name), current, total);
      },
      [this](int current, int total) {
        if (live()) Q_EMIT progress(current, total);
      },
      [this](const Json& result) {
        if (!live()) return;
        QVariantMap map;
        for (const char* key : {"sheets", "orders", "images"}) map.insert(key, result.value(key, 0));
        map.insert("pdf", QString::fromStdString(result.value("pdf", std::string())));
        Q_EMIT finished(map);
      },
      [](const std::string&) {
        // Reported by run() from the escaping error, so it is sent once.
      });
}

GeneratorWorker::~GeneratorWorker() { control_->generator->set_callbacks({}, {}, {}, {}, {}); }

bool GeneratorWorker::live() const {
  // A cancel that came before generate() cleared the generator's flag is
  // passed on again at the next report, so the run stops before its next page.
  if (!control_->cancelled.load()) return true;
  control_->generator->cancel();
  return false;
}

void GeneratorWorker::cancel() { control_->cancel(); }

std::function<void()> GeneratorWorker::canceller() const {
  return [control = control_] { control->cancel(); };
}

void GeneratorWorker::run() {
  if (!control_->cancelled.load()) {
    try {
      control_->generator->generate();
    } catch (const std::exception& e) {
      if (!control_->cancelled.load()) Q_EMIT error(QString::fromUtf8(e.what()));
    } catch (...) {
      if (!control_->cancelled.load()) Q_EMIT error(QStringLiteral("неизвестная ошибка"));
    }
  }
  if (QThread* t = thread(); t && t != QCoreApplication::instance()->thread()) t->quit();
}

}  // namespace pixmerel::app::blanks
