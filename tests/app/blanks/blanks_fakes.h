#pragma once
// Prompts and folder choosers answered by the test.
#include <QString>
#include <deque>
#include <string>
#include <vector>

#include "app/app_services.h"
#include "app/folder_chooser.h"

namespace pixmerel::testing::blanks {

struct RecordingPrompter : app::Prompter {
  struct Box {
    std::string kind;
    QString title;
    QString text;
  };
  std::vector<Box> boxes;
  bool answer = false;
  std::vector<QString> opened;

  void information(QWidget*, const QString& t, const QString& x) override { boxes.push_back({"info", t, x}); }
  void warning(QWidget*, const QString& t, const QString& x) override { boxes.push_back({"warning", t, x}); }
  bool question(QWidget*, const QString& t, const QString& x) override {
    boxes.push_back({"question", t, x});
    return answer;
  }
  void open_local_file(const QString& path) override { opened.push_back(path); }
};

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
