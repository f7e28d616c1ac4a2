// The page loader: every page of a PDF or TIFF, HEIC photos, orientation tags,
// the pixel limit per page and a reason for every file or page that is not read.
#include "infrastructure/imaging/page_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "common/json_file.h"
#include "support/multi_page_files.h"
#include "support/orders_fixtures.h"
#include "support/temp_dir.h"
#include "worker/recognition/page_location.h"

using namespace pixmerel;
using namespace pixmerel::imaging;
using pixmerel::testing::TempDir;
namespace fs = std::filesystem;
namespace pt = pixmerel::testing;

namespace {

// A page that tells its own number and its orientation: `n` dark bars on the
// left, a block at the top-right corner and fine print noise.
cv::Mat numbered_page(int n, int w = 420, int h = 600) {
  // The drawing has no symmetry: the bars are on the left, the coloured block is at the top right
  // and the line near the bottom. Any turn or mirroring therefore changes the picture.
  cv::Mat img(h, w, CV_8UC3, cv::Scalar(245, 245, 245));
  // At the default size one bar changes 120 x 24 = 2880 of 252000 pixels by 225 grey levels, a
  // mean difference of about 2.6. Pages three bars apart differ by about 7.7, well over the limits
  // used below.
  for (int i = 0; i < n; ++i)
    cv::rectangle(img, cv::Rect(20, 40 + i * 40, 120, 24), cv::Scalar(20, 20, 20), cv::FILLED);
  cv::rectangle(img, cv::Rect(w - 90, 10, 80, 50), cv::Scalar(30, 30, 200), cv::FILLED);
  cv::line(img, {0, h - 30}, {w - 1, h - 30}, cv::Scalar(0, 0, 0), 3);
  return img;
}

cv::Mat grey(const cv::Mat& m) {
  // Returns a header on the same pixels, not a copy, so callers must only read the result.
  if (m.channels() == 1) return m;
  cv::Mat g;
  cv::cvtColor(m, g, cv::COLOR_BGR2GRAY);
  return g;
}

// Mean absolute grey difference; infinite for images of different sizes.
double grey_difference(const cv::Mat& a, const cv::Mat& b) {
  // The huge value fails every "less than" check, so those checks also verify the page size. It
  // would satisfy a "greater than" check, which therefore needs images of equal size.
  if (a.size() != b.size()) return 1e9;
  cv::Mat d;
  cv::absdiff(grey(a), grey(b), d);
  return cv::mean(d)[0];
}

cv::Mat bilevel(const cv::Mat& m) {
  cv::Mat b;
  // Grey levels above 127 become white. The coloured block has a grey level of about 81 and turns
  // black. This cut has to match the one used when the bilevel TIFF pages are written, because
  // they are compared for equality.
  cv::threshold(grey(m), b, 127, 255, cv::THRESH_BINARY);
  return b;
}

}  // namespace

TEST(PageFile, pdf_of_jpeg_pages_gives_every_page_at_its_own_size) {
  TempDir dir;
  std::vector<pt::PdfImagePage> pages;
  for (int n = 1; n <= 4; ++n) pages.push_back({numbered_page(n), 300.0});
  pages.push_back({grey(numbered_page(5)), 300.0});  // a grey scan among colour ones
  const fs::path pdf = dir / "scan.pdf";
  pt::write_bytes(pdf, pt::pdf_of_image_pages(pages));

  const PageFile file = PageFile::open(pdf);
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(file.kind(), PageFileKind::pdf);
  ASSERT_EQ(file.page_count(), 5);
  for (int i = 0; i < 5; ++i) {
    const PageImageResult page = file.load_page(i);
    ASSERT_TRUE(page.image) << i << ": " << page.error;
    // The grey scan, too, comes back with three channels, so users of a page need not handle a
    // second pixel type.
    EXPECT_EQ(page.image->type(), CV_8UC3);
    // The limit leaves room for JPEG losses.
    EXPECT_LT(grey_difference(*page.image, pages[static_cast<std::size_t>(i)].image), 4.0) << "page " << i;
  }
  // Each page is itself, not its neighbour.
  EXPECT_GT(grey_difference(*file.load_page(0).image, pages[3].image), 4.0);
  // An index outside the file, above or below, is answered with an error and no image.
  EXPECT_EQ(file.load_page(5).error, "page_unreadable");
  EXPECT_EQ(file.load_page(-1).error, "page_unreadable");
}

TEST(PageFile, pdf_page_rotation_and_resolution_are_honoured) {
  TempDir dir;
  const cv::Mat upright = numbered_page(3);
  cv::Mat stored;
  // A PDF's /Rotate turns clockwise when the page is shown, so the picture is stored turned the
  // other way and must come back upright.
  cv::rotate(upright, stored, cv::ROTATE_90_COUNTERCLOCKWISE);  // shown turned back by /Rotate 90
  // A scanned page is its image at the image's own resolution, not resampled.
  pt::write_bytes(dir / "r.pdf", pt::pdf_of_image_pages({{stored, 300.0, 90}, {upright, 150.0}}));
  const PageFile file = PageFile::open(dir / "r.pdf");
  ASSERT_EQ(file.page_count(), 2);
  const auto turned = file.load_page(0);
  ASSERT_TRUE(turned.image);
  EXPECT_LT(grey_difference(*turned.image, upright), 4.0);
  // The page states 150 dpi yet must keep its 420 x 600 pixels. Resampled to 300 dpi it would be
  // 840 x 1200, and the size check in grey_difference would fail it.
  const auto low = file.load_page(1);
  ASSERT_TRUE(low.image);
  EXPECT_LT(grey_difference(*low.image, upright), 4.0);
}

TEST(PageFile, vector_pdf_of_our_own_drawing_renders_at_300_dpi) {
  // The Qt application object has to exist before anything is painted.
  pt::ensure_gui_application();
  TempDir dir;
  const fs::path pdf = dir / "print.pdf";
  {
    // The enclosing block destroys the writer before the file is opened below, so the PDF is
    // complete on disk by then.
    QPdfWriter writer(QString::fromStdString(path_to_utf8(pdf)));
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(300);
    QPainter p(&writer);
    p.fillRect(QRect(200, 300, 400, 400), Qt::black);
    p.end();
  }
  const PageFile file = PageFile::open(pdf);
  ASSERT_TRUE(file.ok()) << file.error();
  const auto page = file.load_page(0);
  ASSERT_TRUE(page.image);
  // A4 is 210 x 297 mm, which at 300 dpi gives 2480.3 x 3507.9 pixels; the tolerance of 2 covers
  // rounding.
  EXPECT_NEAR(page.image->cols, 2480, 2);
  EXPECT_NEAR(page.image->rows, 3508, 2);
  const cv::Mat g = grey(*page.image);
  // at() takes the row first, so this is x 400, y 500: the centre of the drawn square, with 200
  // pixels to spare on each side for the page margins.
  EXPECT_LT(g.at<uchar>(500, 400), 40);     // inside the square
  EXPECT_GT(g.at<uchar>(1500, 1500), 240);  // paper
}

TEST(PageFile, bad_pdfs_are_refused_with_a_reason) {
  TempDir dir;
  const std::string good = pt::pdf_of_image_pages({{numbered_page(1)}, {numbered_page(2)}});
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // The three files fail at different stages, each with its own reason: the encrypted one is
  // recognised as such, the second has a PDF header but no objects behind it, and the third is
  // well formed but lists no pages.
  const std::vector<Case> cases = {
      {"encrypted", pt::pdf_of_image_pages({{numbered_page(1)}}, {.encrypted = true}), "pdf_encrypted"},
      {"garbage after the header", "%PDF-1.4\n" + std::string(4000, 'x'), "pdf_unreadable"},
      {"no pages",
       "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages /Kids [] "
       "/Count 0 >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n",
       "page_count_unreadable"},
  };
  for (const Case& c : cases) {
    const fs::path p = dir / (std::string(c.name) + ".pdf");
    pt::write_bytes(p, c.bytes);
    const PageFile file = PageFile::open(p);
    EXPECT_FALSE(file.ok()) << c.name;
    EXPECT_EQ(file.error(), c.error) << c.name;
    EXPECT_EQ(file.page_count(), 0) << c.name;
    // A refused file gives its opening error again when a page is asked for, so the reason is not
    // lost if ok() was not checked.
    EXPECT_EQ(file.load_page(0).error, c.error) << c.name;
  }
  // Cut short in the second page's image: the first page reads as written,
  // the second is either refused or never counted, never read as something else.
  const fs::path cut = dir / "cut.pdf";
  pt::write_bytes(cut, good.substr(0, good.size() * 3 / 4));
  const PageFile file = PageFile::open(cut);
  // Refusing the whole file is also acceptable, since the cut removes the end of the PDF. Only a
  // wrong picture would fail the test.
  if (file.ok()) {
    const auto first = file.load_page(0);
    ASSERT_TRUE(first.image);
    EXPECT_LT(grey_difference(*first.image, numbered_page(1)), 4.0);
    if (file.page_count() > 1) {
      const auto second = file.load_page(1);
      if (second.image) {
        EXPECT_LT(grey_difference(*second.image, numbered_page(2)), 4.0);
      }
    }
  }
}

TEST(PageFile, tiff_pages_of_every_compression_and_depth) {
  TempDir dir;
  const std::vector<pt::TiffPageKind> kinds = {pt::TiffPageKind::g4_bilevel,     pt::TiffPageKind::g3_bilevel,
                                               pt::TiffPageKind::lzw_grey8,      pt::TiffPageKind::jpeg_rgb,
                                               pt::TiffPageKind::deflate_grey16, pt::TiffPageKind::packbits_rgb,
                                               pt::TiffPageKind::lzw_palette,    pt::TiffPageKind::cmyk8};
  std::vector<pt::TiffPage> pages;
  // Page i is drawn with i + 1 bars, so every compression has its own picture and a mix-up of
  // pages would show.
  for (std::size_t i = 0; i < kinds.size(); ++i) pages.push_back({numbered_page(static_cast<int>(i) + 1), kinds[i]});
  const fs::path tif = dir / "feeder.tif";
  pt::write_tiff_pages(tif, pages);

  const PageFile file = PageFile::open(tif);
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(file.kind(), PageFileKind::tiff);
  ASSERT_EQ(file.page_count(), static_cast<int>(kinds.size()));
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const char* name = pt::tiff_page_kind_name(kinds[i]);
    const PageImageResult page = file.load_page(static_cast<int>(i));
    ASSERT_TRUE(page.image) << name << ": " << page.error;
    // Bilevel fax compression loses nothing, so these pages must equal the thresholded drawing
    // exactly. The other kinds get a small allowance for JPEG losses and for colour and depth
    // conversion.
    const bool bilevel_kind = kinds[i] == pt::TiffPageKind::g4_bilevel || kinds[i] == pt::TiffPageKind::g3_bilevel;
    if (bilevel_kind)
      EXPECT_EQ(grey_difference(*page.image, bilevel(pages[i].image)), 0.0) << name;
    else
      EXPECT_LT(grey_difference(*page.image, pages[i].image), 3.0) << name;
  }
  // The same pages read again out of order give the same pixels.
  EXPECT_LT(grey_difference(*file.load_page(2).image, pages[2].image), 3.0);
}

TEST(PageFile, orientation_tags_turn_pages_upright) {
  TempDir dir;
  // The page is taller than wide on purpose: a missed quarter turn swaps the sides, and
  // grey_difference then returns its value for unequal sizes.
  const cv::Mat upright = numbered_page(2, 300, 420);
  std::vector<pt::TiffPage> pages;
  // TIFF defines eight orientation values, turns and mirror images; value o is on page o - 1. Each
  // page must come back equal to the same upright picture.
  for (int o = 1; o <= 8; ++o) pages.push_back({upright, pt::TiffPageKind::lzw_grey8, o});
  pt::write_tiff_pages(dir / "o.tif", pages);
  const PageFile file = PageFile::open(dir / "o.tif");
  ASSERT_EQ(file.page_count(), 8);
  for (int o = 1; o <= 8; ++o) {
    const auto page = file.load_page(o - 1);
    ASSERT_TRUE(page.image) << o;
    EXPECT_LT(grey_difference(*page.image, upright), 1.0) << "orientation " << o;
  }
}

TEST(PageFile, heic_photo_reads_like_its_source_and_upright) {
  // Writing the test photos needs an HEVC encoder, which not every libheif build has; without one
  // the test is skipped and not failed.
  if (!pt::heic_encoding_available()) GTEST_SKIP() << "libheif here has no HEVC encoder";
  TempDir dir;
  const cv::Mat upright = numbered_page(3, 320, 448);
  // The upright case, the two quarter turns and the half turn. Orientation 1 has to stay in the
  // list, because photo1.heic is cut short further down.
  for (const int orientation : {1, 6, 8, 3}) {
    const fs::path p = dir / ("photo" + std::to_string(orientation) + ".heic");
    pt::write_heic(p, upright, orientation, 95);
    const PageFile file = PageFile::open(p);
    ASSERT_TRUE(file.ok()) << file.error();
    EXPECT_EQ(file.kind(), PageFileKind::heif);
    ASSERT_EQ(file.page_count(), 1);
    const auto page = file.load_page(0);
    ASSERT_TRUE(page.image) << page.error;
    EXPECT_LT(grey_difference(*page.image, upright), 4.0) << "orientation " << orientation;
  }
  // Cut short: refused, not half a picture.
  const std::string bytes = *read_file_bytes(dir / "photo1.heic");
  pt::write_bytes(dir / "cut.heic", bytes.substr(0, bytes.size() / 2));
  const auto cut = load_single_page(dir / "cut.heic");
  EXPECT_FALSE(cut.image);
  EXPECT_EQ(cut.error, "image_unreadable");
}

TEST(PageFile, one_broken_tiff_page_leaves_the_others_readable) {
  TempDir dir;
  const fs::path tif = dir / "three.tif";
  pt::write_tiff_pages(tif, {{numbered_page(1)}, {numbered_page(2)}, {numbered_page(3)}});
  // Page indexes start at 0, so this damages the second page.
  pt::corrupt_tiff_page(tif, 1);  // its compressed data no longer decodes
  const PageFile file = PageFile::open(tif);
  ASSERT_TRUE(file.ok()) << file.error();
  // The damaged page is still counted. Otherwise the third page would move to index 1 and be taken
  // for the second.
  ASSERT_EQ(file.page_count(), 3);
  EXPECT_LT(grey_difference(*file.load_page(0).image, numbered_page(1)), 3.0);
  const auto broken = file.load_page(1);
  EXPECT_FALSE(broken.image);
  EXPECT_EQ(broken.error, "page_unreadable");
  EXPECT_LT(grey_difference(*file.load_page(2).image, numbered_page(3)), 3.0);
}

TEST(PageFile, the_pixel_limit_applies_per_page) {
  TempDir dir;
  // 2000 x 1500 is 3 million pixels, above the limit of 2.0 megapixels, while a numbered page has
  // only about 0.25 million.
  const cv::Mat big(2000, 1500, CV_8UC3, cv::Scalar(255, 255, 255));  // 3 MP
  pt::write_tiff_pages(dir / "mixed.tif", {{numbered_page(1)}, {big}});
  const PageFile tif = PageFile::open(dir / "mixed.tif", 2.0);
  // A page over the limit is counted and gets its own error; it does not make the file unreadable.
  ASSERT_EQ(tif.page_count(), 2);
  EXPECT_TRUE(tif.load_page(0).image);
  EXPECT_EQ(tif.load_page(1).error, "image_too_large");

  // A scanned PDF page by the pixels of its image, a drawn one by those it renders to.
  pt::write_bytes(dir / "mixed.pdf", pt::pdf_of_image_pages({{numbered_page(1)}, {big, 600.0}}));
  const PageFile pdf = PageFile::open(dir / "mixed.pdf", 2.0);
  ASSERT_EQ(pdf.page_count(), 2);
  EXPECT_TRUE(pdf.load_page(0).image);
  EXPECT_EQ(pdf.load_page(1).error, "image_too_large");
  pt::ensure_gui_application();
  {
    QPdfWriter writer(QString::fromStdString(path_to_utf8(dir / "a4.pdf")));
    writer.setPageSize(QPageSize(QPageSize::A4));
    // The painter is declared after the writer and so is destroyed first, which ends the drawing
    // before the writer goes away.
    QPainter p(&writer);
    p.drawLine(0, 0, 100, 100);
  }
  EXPECT_EQ(PageFile::open(dir / "a4.pdf", 2.0).load_page(0).error, "image_too_large");  // 8.7 MP at 300 dpi
  // The same file passes with a limit of 9.0, so nothing but the limit caused the refusal above.
  EXPECT_TRUE(PageFile::open(dir / "a4.pdf", 9.0).load_page(0).image);
}

TEST(PageFile, a_file_of_several_pages_is_never_read_as_its_first_page) {
  TempDir dir;
  pt::write_tiff_pages(dir / "two.tif", {{numbered_page(1)}, {numbered_page(2)}});
  pt::write_bytes(dir / "two.pdf", pt::pdf_of_image_pages({{numbered_page(1)}, {numbered_page(2)}}));
  pt::write_tiff_pages(dir / "one.tif", {{numbered_page(1)}});
  // Code that expects a single picture must get an error here. Silently taking the first page
  // would lose the second without anyone noticing.
  for (const char* name : {"two.tif", "two.pdf"}) {
    const recognition::ImageLoadResult r = recognition::load_image_checked(dir / name);
    EXPECT_FALSE(r.image) << name;
    EXPECT_EQ(r.error, "multi_page_file") << name;
  }
  // A TIFF is not refused for its format: with one page it loads as usual.
  const recognition::ImageLoadResult one = recognition::load_image_checked(dir / "one.tif");
  ASSERT_TRUE(one.image) << one.error;
  EXPECT_LT(grey_difference(*one.image, numbered_page(1)), 3.0);
}

TEST(PageFile, what_is_not_a_page_file_is_refused) {
  TempDir dir;
  const fs::path fifo = dir / "pipe.pdf";
  // Opening a named pipe for reading normally blocks until something writes to it, and nothing
  // does here. Loading must refuse it without waiting, or the test would hang.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  pt::write_text(dir / "empty.tif", "");
  pt::write_text(dir / "text.jpg", "not an image");
  // The explicit length 4 keeps the zero byte that would otherwise end the string. The result is a
  // valid little-endian TIFF header whose directory offset, 0x7f7f7f7f, lies far beyond the 64
  // bytes of the file.
  pt::write_text(dir / "bad.tif", std::string("II*\0", 4) + std::string(60, '\x7f'));
  for (const char* name : {"pipe.pdf", "empty.tif", "text.jpg", "missing.png"}) {
    const PageFile f = PageFile::open(dir / name);
    // Some of these may open and fail only when the page is loaded. Either way the count has to
    // agree with ok(): one page or none.
    EXPECT_EQ(f.page_count(), f.ok() ? 1 : 0) << name;
    EXPECT_FALSE(f.load_page(0).image) << name;
  }
  const PageFile bad = PageFile::open(dir / "bad.tif");
  EXPECT_EQ(bad.error(), "tiff_unreadable");
}
