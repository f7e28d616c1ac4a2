#pragma once
// All pages of a run as one printable PDF: A4 pages at the drawing's 300 dpi,
// each page the drawn image edge to edge (texts are part of the image, so the
// print needs no fonts). The file appears only when commit() succeeds.
#include <QImage>
#include <filesystem>
#include <memory>

class QPdfWriter;
class QPainter;
class QSaveFile;

namespace pixmerel::sheets {

class SheetsPdfWriter {
 public:
  // Opens a temporary file beside `path`; throws std::filesystem::filesystem_error
  // when it cannot be created.
  SheetsPdfWriter(const std::filesystem::path& path, const QString& title);
  ~SheetsPdfWriter();
  SheetsPdfWriter(const SheetsPdfWriter&) = delete;
  SheetsPdfWriter& operator=(const SheetsPdfWriter&) = delete;

  // Adds one 2480 x 3508 page.
  void add_page(const QImage& page);
  int page_count() const { return pages_; }
  // Finishes the document and replaces the file; throws
  // std::filesystem::filesystem_error when it cannot be written. Without a
  // commit (a cancelled or failed run) nothing is left behind.
  void commit();

 private:
  std::filesystem::path path_;
  std::unique_ptr<QSaveFile> file_;
  std::unique_ptr<QPdfWriter> writer_;
  std::unique_ptr<QPainter> painter_;
  int pages_ = 0;
};

}  // namespace pixmerel::sheets
