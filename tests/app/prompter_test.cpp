#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <vector>

#include "app/app.h"
#include "app/app_services.h"
#include "app/qt_test_app.h"

using namespace pixmerel::app;

// A folder or file the desktop cannot open ("Открыть папку результата"
// without a file manager) gives a warning instead of doing nothing.
TEST(MessageBoxPrompter, a_file_that_cannot_be_opened_is_named_in_a_warning) {
  pixmerel::testing::qt_app();
  std::vector<QString> asked;
  bool opens = false;
  auto prompter = make_message_box_prompter([&](const QUrl& url) {
    asked.push_back(url.toLocalFile());
    return opens;
  });
  QString shown;
  bool selectable = false;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      shown = box->windowTitle() + "|" + box->text();
      // The path can be selected and copied, to open it by hand.
      const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
      selectable = label && (label->textInteractionFlags() & Qt::TextSelectableByMouse);
      box->accept();
    }
  });
  closer.start(10);

  prompter->open_local_file(QStringLiteral("/tmp/result folder"));
  EXPECT_EQ(shown, QStringLiteral("Внимание|Не удалось открыть:\n/tmp/result folder"));
  EXPECT_TRUE(selectable);

  shown.clear();
  opens = true;
  prompter->open_local_file(QStringLiteral("/tmp/report.pdf"));
  EXPECT_TRUE(shown.isEmpty());
  EXPECT_EQ(asked, (std::vector<QString>{QStringLiteral("/tmp/result folder"), QStringLiteral("/tmp/report.pdf")}));
}

// Qt's own texts (standard buttons, file dialogs) are Russian whatever the
// system's locale, once the program's translations are installed.
TEST(QtTranslations, a_standard_button_reads_russian) {
  QApplication& app = pixmerel::testing::qt_app();
  QTranslator* translator = install_qt_translations(app);
  ASSERT_NE(translator, nullptr);
  QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("x"), QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(box.button(QMessageBox::Yes)->text().remove(QLatin1Char('&')), QStringLiteral("Да"));
  EXPECT_EQ(box.button(QMessageBox::No)->text().remove(QLatin1Char('&')), QStringLiteral("Нет"));
  QCoreApplication::removeTranslator(translator);
  delete translator;
}
