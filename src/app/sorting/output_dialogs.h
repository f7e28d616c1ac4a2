#pragma once
// The dialogs of the review corrections and the output actions that the shell's
// Prompter does not offer, behind a seam so tests answer them.
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QWidget;

namespace pixmerel::app::sorting {

class OutputDialogs {
 public:
  virtual ~OutputDialogs() = default;
  virtual void critical(QWidget* parent, const QString& title, const QString& text) = 0;
  // An integer input box; nothing when cancelled.
  virtual std::optional<int> get_int(QWidget* parent, const QString& title, const QString& label, int value,
                                     int minimum, int maximum) = 0;
  // A save-file dialog proposing `proposed_path`; empty when cancelled.
  virtual QString save_file_name(QWidget* parent, const QString& title, const QString& proposed_path,
                                 const QString& filter) = 0;
  // A warning box with these buttons: the index of the one pressed, `reject_index`
  // when the box is closed.
  virtual int choose(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons,
                     int reject_index) = 0;
};

// Qt's message box, input dialog and file dialog.
std::shared_ptr<OutputDialogs> make_qt_output_dialogs();

}  // namespace pixmerel::app::sorting
