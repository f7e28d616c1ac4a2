#pragma once
// The start window: three working modes and the service dialog, each button with
// a status line under it.
#include <QWidget>

class QLabel;
class QPushButton;

namespace pixmerel::app {

inline constexpr const char* SERVICE_DIALOG_TITLE = "Сервис и поддержка";

class ModeSelectorWindow : public QWidget {
  Q_OBJECT
 public:
  explicit ModeSelectorWindow(QWidget* parent = nullptr);

  void set_sorting_access(bool allowed, const QString& text);
  void set_blanks_access(bool allowed, const QString& text);
  void set_profiles_access(bool allowed, const QString& text);

  QPushButton* sorting_button() const { return sorting_button_; }
  QPushButton* blanks_button() const { return blanks_button_; }
  QPushButton* profiles_button() const { return profiles_button_; }
  QPushButton* service_button() const { return service_button_; }
  QLabel* sorting_status() const { return sorting_status_; }
  QLabel* blanks_status() const { return blanks_status_; }
  QLabel* profiles_status() const { return profiles_status_; }

 Q_SIGNALS:
  void sorting_selected();
  void blanks_selected();
  void profile_settings_selected();
  void service_selected();
  void close_requested();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QPushButton* sorting_button_ = nullptr;
  QPushButton* blanks_button_ = nullptr;
  QPushButton* profiles_button_ = nullptr;
  QPushButton* service_button_ = nullptr;
  QLabel* sorting_status_ = nullptr;
  QLabel* blanks_status_ = nullptr;
  QLabel* profiles_status_ = nullptr;
};

// Style of one selector button for its base, hover and pressed colours.
QString selector_button_style(const QString& base, const QString& hover, const QString& pressed);

}  // namespace pixmerel::app
