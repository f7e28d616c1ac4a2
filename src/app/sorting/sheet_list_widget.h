#pragma once
// The list of scanned sheets on tab 1: each entry shows its state (icon and
// tooltip), the list can keep to the sheets that need a look, and files and
// folders dropped onto it are handed on as local paths.
#include <QIcon>
#include <QListWidget>
#include <QStringList>
#include <vector>

#include "app/sorting/sorting_session.h"

namespace pixmerel::app::sorting {

class SheetListWidget : public QListWidget {
  Q_OBJECT
 public:
  explicit SheetListWidget(QWidget* parent = nullptr);

  // Shows each row's state; rows beyond `states` keep theirs.
  void set_states(const std::vector<SheetStatus>& states);
  SheetState state(int row) const;
  // Hides the rows that need no look (read, or not yet read).
  void set_attention_filter(bool on);
  bool attention_filter() const { return attention_filter_; }

  static QIcon state_icon(SheetState state);

 Q_SIGNALS:
  // Local files and folders in the order they were dropped.
  void paths_dropped(const QStringList& paths);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void apply_filter(int row);
  bool attention_filter_ = false;
};

}  // namespace pixmerel::app::sorting
