#pragma once
// A message-box seam for widget tests: records every box shown, answers each
// question with `answer` and records the files it was asked to open.
#include <QString>
#include <string>
#include <vector>

#include "app/app_services.h"

namespace pixmerel::testing::prompts {

struct PromptBox {
  std::string kind;  // "info", "warning", "question" (or a test's own kinds)
  QString title;
  QString text;
};

struct RecordingPrompter : app::Prompter {
  using Box = PromptBox;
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

}  // namespace pixmerel::testing::prompts
