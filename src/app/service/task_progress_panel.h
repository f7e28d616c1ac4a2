#pragma once
// The line under a service dialog's form while work runs in the background: what
// is being done, a progress bar (in bytes when the total is known, else busy) and
// an optional cancel button.
#include <QWidget>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace pixmerel::app {

inline constexpr const char* TASK_CANCEL_TEXT = "Отменить";
// "{received}" and "{total}" are byte counts.
inline constexpr const char* TASK_BYTES_OF_TOTAL = "{received} из {total} байт";
inline constexpr const char* TASK_BYTES_RECEIVED = "Получено {received} байт";

class TaskProgressPanel : public QWidget {
  Q_OBJECT
 public:
  explicit TaskProgressPanel(QWidget* parent = nullptr);

  // Shows the panel with a busy bar; the cancel button only when `cancellable`.
  void start(const QString& text, bool cancellable);
  // Bytes received of `total` (0: unknown, the bar stays busy).
  void set_bytes(qint64 received, qint64 total);
  // Hides the bar and the button and leaves `text` (nothing when empty).
  void finish(const QString& text = {});

  QProgressBar* bar() const { return bar_; }
  QPushButton* cancel_button() const { return cancel_; }
  QLabel* label() const { return label_; }

 Q_SIGNALS:
  void cancel_requested();

 private:
  QLabel* label_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

// Carries byte counts from a worker thread to the GUI thread (queued), so the
// worker never touches a widget. Hold it by `make_byte_progress_relay`.
class ByteProgressRelay : public QObject {
  Q_OBJECT
 Q_SIGNALS:
  void bytes(qint64 received, qint64 total);
};
// Shared between the dialog and its worker; the last owner deletes it on the
// GUI thread.
std::shared_ptr<ByteProgressRelay> make_byte_progress_relay();

// Byte counts as the panel shows them ("1 048 576").
QString format_bytes(qint64 bytes);

}  // namespace pixmerel::app
