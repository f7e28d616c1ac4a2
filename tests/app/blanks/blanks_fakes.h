#pragma once
// Prompts and folder choosers answered by the test.
#include <QString>
#include <deque>
#include <vector>

#include "app/folder_chooser.h"
#include "app/recording_prompter.h"

namespace pixmerel::testing::blanks {

using prompts::RecordingPrompter;

// Hands out the queued answers in turn ("" = cancelled) and records the titles.
struct QueuedFolderChooser : app::FolderChooser {
  std::deque<QString> answers;
  std::vector<QString> titles;

  QString choose_folder(QWidget*, const QString& title, const QString&) override {
    titles.push_back(title);
    if (answers.empty()) return {};
    QString a = answers.front();
    answers.pop_front();
    return a;
  }
};

}  // namespace pixmerel::testing::blanks
