#pragma once
// The profile dialog's questions and choosers, behind a seam so tests answer them:
// the shell's message boxes plus text input, a folder chooser, the Yes/No/Cancel
// question about unsaved edits and the modal sheet preview.
#include <QPixmap>
#include <QString>
#include <memory>
#include <optional>

#include "app/app_services.h"

namespace pixmerel::app::profile {

enum class SaveChoice { save, discard, cancel };

class ProfilePrompter : public Prompter {
 public:
  // Nothing when cancelled.
  virtual std::optional<QString> text_input(QWidget* parent, const QString& title, const QString& label,
                                            const QString& preset) = 0;
  virtual std::optional<QString> choose_folder(QWidget* parent, const QString& title) = 0;
  // Yes / No / Cancel.
  virtual SaveChoice ask_save(QWidget* parent, const QString& title, const QString& text) = 0;
  // Runs the modal preview of a blank control sheet.
  virtual void show_preview(QWidget* parent, const QString& summary, const QPixmap& picture) = 0;
};

// Qt's message boxes, input dialog, folder chooser and the preview dialog.
std::shared_ptr<ProfilePrompter> make_profile_prompter();

}  // namespace pixmerel::app::profile
