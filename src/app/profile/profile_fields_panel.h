#pragma once
// The profile-wide fields of the editor: company name, the promotion box, the
// texts printed above the table, the identity line, frames per child with its
// thumbnail notice, and the tables-only mode.
#include <QWidget>

#include "application/services/profile_settings_service.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace pixmerel::app::profile {

class ProfileFieldsPanel : public QWidget {
  Q_OBJECT
 public:
  explicit ProfileFieldsPanel(QWidget* parent = nullptr);

  void fill(const application::EditableProfileSnapshot& snapshot);
  void show_identity(const std::string& bundle_id, const std::string& profile_id);
  // The fields into `snapshot` (ids and products untouched); an empty company
  // name keeps the one of `loaded`.
  void collect_into(application::EditableProfileSnapshot& snapshot,
                    const application::EditableProfileSnapshot& loaded) const;

  QLineEdit* company_edit() const { return company_; }
  QCheckBox* promo_check() const { return promo_; }
  QSpinBox* threshold_spin() const { return threshold_; }
  QLineEdit* instruction_edit() const { return instruction_; }
  QLineEdit* promo_line_edit() const { return promo_line_; }
  QLineEdit* promo_note_edit() const { return promo_note_; }
  QLabel* info_label() const { return info_; }
  QSpinBox* frames_spin() const { return frames_; }
  QLabel* frames_notice() const { return frames_notice_; }
  // Says so when the promotion text names another amount than the threshold.
  QLabel* promo_mismatch_notice() const { return promo_mismatch_; }
  QCheckBox* tables_only_check() const { return tables_only_; }

 private:
  QWidget* build_promo_box();
  QWidget* build_text_box();
  void update_promo_fields();
  void update_frames_notice();
  void update_promo_mismatch();

  QLineEdit* company_ = nullptr;
  QCheckBox* promo_ = nullptr;
  QSpinBox* threshold_ = nullptr;
  QLineEdit* instruction_ = nullptr;
  QLineEdit* promo_line_ = nullptr;
  QLineEdit* promo_note_ = nullptr;
  QLabel* info_ = nullptr;
  QSpinBox* frames_ = nullptr;
  QLabel* frames_notice_ = nullptr;
  QLabel* promo_mismatch_ = nullptr;
  QCheckBox* tables_only_ = nullptr;
};

}  // namespace pixmerel::app::profile
