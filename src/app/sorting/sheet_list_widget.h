#pragma once
// The list of scanned sheets on tab 1; files and folders dropped onto it are
// handed on as local paths.
#include <QListWidget>
#include <QStringList>

namespace pixmerel::app::sorting {

class SheetListWidget : public QListWidget {
  Q_OBJECT
 public:
  explicit SheetListWidget(QWidget* parent = nullptr);

 Q_SIGNALS:
  // Local files and folders in the order they were dropped.
  void paths_dropped(const QStringList& paths);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
};

}  // namespace pixmerel::app::sorting
