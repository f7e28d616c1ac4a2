#pragma once
// Texts of the review corrections, the page checks and the order-line table.
namespace pixmerel::app::sorting::review_texts {

inline constexpr const char* NO_VALUE = "—";
inline constexpr const char* TOTAL = "ИТОГО";
inline constexpr const char* STATUS_OK = "OK";
inline constexpr const char* FILE_MISSING = "ОТСУТСТВУЕТ";
inline constexpr const char* ROUBLE = " ₽";

inline constexpr const char* START_LABEL_EMPTY = "Start frame: —";
inline constexpr const char* OCR_LABEL_EMPTY = "OCR: —";
inline constexpr const char* DIGITAL_EMPTY = "ЭЛЕКТРОННЫЙ ВИД: —";
inline constexpr const char* DIGITAL_PREFIX = "ЭЛЕКТРОННЫЙ ВИД: ";
inline constexpr const char* DIGITAL_NONE = "НЕТ";
inline constexpr const char* DIGITAL_PAID = "ПЛАТНЫЙ";
inline constexpr const char* DIGITAL_FREE = "БЕСПЛАТНО";

inline constexpr const char* FRAME_INPUT_TITLE = "Номер кадра";
// Followed by the column number (from 1) and ":".
inline constexpr const char* FRAME_INPUT_TEXT = "Введите номер кадра для колонки ";

inline constexpr const char* BLOCK_TITLE = "Блокировка";
inline constexpr const char* PAGE_NOT_RECOGNISED = "Текущая страница не распознана";
inline constexpr const char* PAGE_NEEDS_CHILD_NAME =
    "Пожалуйста, введите имя ребёнка для электронного вида (платного или бесплатного).";
inline constexpr const char* NUMBERING_TITLE = "Проверка нумерации";
inline constexpr const char* NUMBERING_REPEATED =
    "Обнаружена одинаковая нумерация номеров кадров, проверьте внимательно нумерацию.";
inline constexpr const char* NUMBERING_PAGES = "\nСовпадение с бланками: ";
inline constexpr const char* NUMBERING_FRAMES = "\nСовпадающие кадры: ";

inline constexpr const char* NOT_ALL_RECOGNISED = "Не все бланки распознаны";
inline constexpr const char* SORT_NEEDS_CHILD_NAME_BEFORE = "Пожалуйста, введите имя ребёнка для бланка ";
inline constexpr const char* SORT_NEEDS_CHILD_NAME_AFTER = " (электронный вид).";
inline constexpr const char* DOUBTFUL_PAGES = "Сомнительные отметки на бланках: ";
inline constexpr const char* DOUBTFUL_HINT =
    "\nПодтвердите отметки и стартовые кадры на вкладке «4. Проверка» («Подтвердить все сомнительные», "
    "«Применить старт для текущего бланка») или отметьте «Разрешить сортировку при сомнительных "
    "(подтверждено вручную)».";

inline constexpr const char* REVIEW_TABLE = "Строки заказа";

}  // namespace pixmerel::app::sorting::review_texts
