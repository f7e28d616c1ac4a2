#pragma once
// The background recognition's progress ("Распознано N из M") with a stop button;
// the sheets tab and the review tab each show one.
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace pixmerel::app::sorting {

class RecognitionProgress : public QWidget {
  Q_OBJECT
 public:
  explicit RecognitionProgress(const char* object_name, QWidget* parent = nullptr);

  // `running` enables the stop button; the bar and label show done of total.
  void set_progress(int recognized, int total, int done, bool running);
  QLabel* label() const { return label_; }
  QProgressBar* bar() const { return bar_; }
  QPushButton* stop_button() const { return stop_; }

 Q_SIGNALS:
  void stop_requested();

 private:
  QLabel* label_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QPushButton* stop_ = nullptr;
};

}  // namespace pixmerel::app::sorting
