/*
 * Shows a label, a bar and a stop button in one row and passes clicks on the button on as
 * stop_requested. The label counts recognized sheets while the bar follows done, so the two can
 * differ.
 */
#include "app/sorting/recognition_progress.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <string>

#include "app/sorting/sorting_texts.h"
#include "app/sorting/widget_names.h"

namespace pixmerel::app::sorting {

RecognitionProgress::RecognitionProgress(const char* object_name, QWidget* parent) : QWidget(parent) {
  setObjectName(QString::fromUtf8(object_name));
  const std::string base(object_name);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  label_ = named(new QLabel(this), (base + "_label").c_str());
  bar_ = named(new QProgressBar(this), (base + "_bar").c_str());
  bar_->setTextVisible(false);
  bar_->setMaximumHeight(14);
  stop_ = named(new QPushButton(tr_text(texts::STOP_RECOGNITION), this), (base + "_stop").c_str());
  stop_->setAccessibleName(stop_->text());
  row->addWidget(label_);
  row->addWidget(bar_, 1);
  row->addWidget(stop_);
  connect(stop_, &QPushButton::clicked, this, &RecognitionProgress::stop_requested);
  // A total of 0 hides the widget until there are sheets.
  set_progress(0, 0, 0, false);
}

void RecognitionProgress::set_progress(int recognized, int total, int done, bool running) {
  label_->setText(tr_text(texts::PROGRESS).arg(recognized).arg(total));
  label_->setAccessibleName(label_->text());
  // The maximum is at least 1 because a range of 0 to 0 makes QProgressBar show a busy animation.
  bar_->setRange(0, std::max(1, total));
  // Capped because QProgressBar ignores values outside its range.
  bar_->setValue(std::min(done, std::max(1, total)));
  stop_->setEnabled(running);
  setVisible(total > 0);
}

}  // namespace pixmerel::app::sorting
