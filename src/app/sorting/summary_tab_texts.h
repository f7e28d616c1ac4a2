/*
 * Holds the wording and the look of the summary tab, its message boxes, the progress dialog and
 * the closing question as UTF-8 literals. The tab turns them into QString, while the text builder
 * puts some of them into std::string, which is why they are plain character pointers. Several have
 * a second use, as an accessible name, a feature name or a prefix, so a change of wording can
 * reach further than one label.
 */
#pragma once
// Texts and styles of the summary tab and its output actions.
namespace pixmerel::app::sorting::summary_texts {

inline constexpr const char* SORT_BUTTON = "Сортировать";
inline constexpr const char* REPORT_BUTTON = "Сформировать PDF-отчёт";
inline constexpr const char* OPEN_FOLDER_BUTTON = "Открыть папку результата";
inline constexpr const char* EXPORT_BUNDLE_BUTTON = "Экспорт пакета заказа";
inline constexpr const char* ALLOW_DOUBTFUL_CHECK = "Разрешить сортировку при сомнительных (подтверждено вручную)";
// Shown from the moment the tab is built and again whenever the pipeline has no summary.
inline constexpr const char* WAITING = "Ожидание данных...";
// The section titles for products and groups also serve as the accessible names of their tables.
inline constexpr const char* BY_PRODUCT = "По размерам:";
inline constexpr const char* BY_GROUP = "По группам:";
inline constexpr const char* DIGITAL = "Электронный вид:";
inline constexpr const char* PROMOTION = "Акция:";
// The columns follow the SummaryRow fields name, copies, frames, sum. Both header lists must keep
// four entries, or summary_table does not compile.
inline constexpr const char* PRODUCT_HEADERS[] = {"Размер", "Копий", "Кадров", "Сумма"};
inline constexpr const char* GROUP_HEADERS[] = {"Группа", "Копий", "Кадров", "Сумма"};

// Names the last row of both tables.
inline constexpr const char* TOTAL = "ИТОГО";
inline constexpr const char* NO_DIGITAL = "Электронный вид не заказан";
inline constexpr const char* NO_PROMOTION = "Акция не сработала (ни одна страница не набрала порог)";
inline constexpr const char* NO_WARNINGS = "Предупреждений нет";

// A widget's own sheet wins over the application's, so hover and pressed colours are given here
// too; the general button rules would not supply them.
inline constexpr const char* SORT_BUTTON_STYLE =
    "QPushButton { padding: 12px; font-size: 14px; font-weight: bold; color: white; background-color: #3366CC; "
    "border-radius: 6px; } QPushButton:hover { background-color: #2255BB; } "
    "QPushButton:pressed { background-color: #1144AA; }";
inline constexpr const char* REPORT_BUTTON_STYLE =
    "QPushButton { padding: 12px; font-size: 14px; font-weight: bold; color: white; background-color: #339966; "
    "border-radius: 6px; } QPushButton:hover { background-color: #228855; } "
    "QPushButton:pressed { background-color: #117744; }";
inline constexpr const char* HEADER_STYLE =
    "font-size: 14px; font-weight: bold; color: white; padding: 8px; background-color: #3366CC; "
    "border-radius: 4px;";
inline constexpr const char* DIGITAL_STYLE =
    "padding: 8px; background-color: #FFF3E0; border: 1px solid #FFB74D; border-radius: 4px;";
// Used for the promotion box and for the warnings box when there is nothing to warn about.
inline constexpr const char* GREEN_STYLE =
    "padding: 8px; background-color: #E8F5E9; border: 1px solid #81C784; border-radius: 4px;";
inline constexpr const char* YELLOW_STYLE =
    "padding: 8px; background-color: #FFF9C4; border: 1px solid #FDD835; border-radius: 4px;";

// Boxes of the output actions.
inline constexpr const char* ATTENTION_TITLE = "Внимание";
inline constexpr const char* CHOOSE_OUTPUT = "Выберите папку результата";
inline constexpr const char* OUTPUT_MISSING = "Папка результата не существует";
// Passed to the access check as the feature's name as well as shown as a title, so rewording it
// changes what is asked for.
inline constexpr const char* SORT_FEATURE = "Сортировка";
inline constexpr const char* REPORT_FEATURE = "Экспорт PDF";
inline constexpr const char* SORT_TITLE = "Сортировка";
// The error text is appended directly, hence the colon and the space at the end.
inline constexpr const char* SORT_FAILED = "Ошибка сортировки: ";
inline constexpr const char* RESULT_TITLE = "Результат";
inline constexpr const char* PDF_TITLE = "PDF";
inline constexpr const char* REPORT_FAILED = "Ошибка генерации отчёта: ";
inline constexpr const char* NO_REPORT = "Отчёт не сформирован: недостаточно данных.";
inline constexpr const char* BUNDLE_TITLE = "Пакет заказа";
inline constexpr const char* BUNDLE_DIALOG_TITLE = "Сохранить пакет заказа";
inline constexpr const char* BUNDLE_FILE_NAME = "saved_order_bundle.json";
// Qt separates the filters of a file dialog with two semicolons.
inline constexpr const char* BUNDLE_FILTER = "JSON (*.json);;Все файлы (*.*)";
inline constexpr const char* BUNDLE_FAILED = "Ошибка экспорта: ";
inline constexpr const char* NO_BUNDLE = "Нет сохранённого заказа для экспорта.";
inline constexpr const char* BUNDLE_SAVED = "Пакет сохранён: ";
// Appended to the text about repeated frames; the two line breaks set the question apart from it.
inline constexpr const char* REPEAT_QUESTION = "\n\nПродолжить сортировку?";

// The progress dialog of a sorting or report run.
inline constexpr const char* PROGRESS_STOP = "Остановить";
// Both numbered places are for QString::arg: files copied first, total second.
inline constexpr const char* PROGRESS_FILES = "Скопировано файлов: %1 из %2";
inline constexpr const char* PROGRESS_REPORT = "Формирование PDF-отчёта и записей заказа...";
inline constexpr const char* PROGRESS_STOPPING = "Остановка после текущего файла...";

// Closing with review work that no run has used.
inline constexpr const char* CLOSE_TITLE = "Закрытие";
inline constexpr const char* CLOSE_QUESTION = "Закрыть без сохранения результатов проверки?";

}  // namespace pixmerel::app::sorting::summary_texts
