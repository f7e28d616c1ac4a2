#pragma once
// Folder choosers, behind a seam so windows can be driven in tests.
#include <QString>
#include <memory>

class QWidget;

namespace pixmerel::app {

class FolderChooser {
 public:
  virtual ~FolderChooser() = default;
  // The chosen folder, or an empty text when the user cancelled.
  virtual QString choose_folder(QWidget* parent, const QString& title, const QString& start_dir) = 0;
};

std::unique_ptr<FolderChooser> make_dialog_folder_chooser();

}  // namespace pixmerel::app
