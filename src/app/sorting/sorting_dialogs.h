#pragma once
// The sorting window's file and folder choosers and the boxes the shell's
// Prompter has no form for, behind a seam so tests answer them.
#include <QString>
#include <QStringList>
#include <memory>

class QWidget;

namespace pixmerel::app::sorting {

class SortingDialogs {
 public:
  virtual ~SortingDialogs() = default;
  // Chosen files in the dialog's order; empty when cancelled. The dialogs open in
  // `start_dir` (the process's folder when empty).
  virtual QStringList open_files(QWidget* parent, const QString& title, const QString& filter,
                                 const QString& start_dir) = 0;
  // The chosen folder; empty when cancelled.
  virtual QString choose_folder(QWidget* parent, const QString& title, const QString& start_dir) = 0;
  virtual void critical(QWidget* parent, const QString& title, const QString& text) = 0;
  // Index of the button chosen; `reject_index` when the box is closed.
  virtual int choose(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons,
                     int reject_index) = 0;
};

std::unique_ptr<SortingDialogs> make_qt_sorting_dialogs();

}  // namespace pixmerel::app::sorting
