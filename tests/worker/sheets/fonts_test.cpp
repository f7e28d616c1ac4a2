/*
 * Checks which font file is picked, that Cyrillic text gets real glyphs, and that the font cache
 * stays at eight entries, also under threads. Glyphs are judged by comparing whole images from
 * render, which keeps size, position and colours fixed, so two images can differ only through
 * their text.
 */
#include "worker/sheets/fonts.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <thread>

#include "support/temp_dir.h"
#include "worker/sheets/sheet_painter.h"

namespace pixmerel::sheets {
namespace {

QImage render(const std::string& text) {
  QImage img(300, 80, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  paint::draw_text(p, 5, 5, text, load_font(40, false), Qt::black);
  return img;
}

TEST(SheetFonts, dejavu_is_found_on_this_system) {
  EXPECT_EQ(resolve_font_file(false).filename(), "DejaVuSans.ttf");
  EXPECT_EQ(resolve_font_file(true).filename(), "DejaVuSans-Bold.ttf");
  EXPECT_EQ(font_candidates(true).front(), "arialbd.ttf");
}

TEST(SheetFonts, a_candidate_that_is_not_a_font_is_passed_over) {
  // The bare file name is looked up in the working folder: put a broken
  // "arial.ttf" and "arialbd.ttf" there.
  testing::TempDir dir;
  // Two kinds of broken file are tried: text that is no font for the regular face, an empty file
  // for the bold one.
  testing::write_text(dir / "arial.ttf", "not a font");
  testing::write_text(dir / "arialbd.ttf", "");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const auto regular = resolve_font_file(false);
  const auto bold = resolve_font_file(true);
  // The working folder belongs to the whole process, so it is put back before the checks and
  // before dir is removed.
  std::filesystem::current_path(previous);
  EXPECT_EQ(regular.filename(), "DejaVuSans.ttf");
  EXPECT_EQ(bold.filename(), "DejaVuSans-Bold.ttf");
}

TEST(SheetFonts, cyrillic_renders_real_glyphs) {
  ensure_gui_application();
  const QImage a = render("ЖУК");
  const QImage b = render("ФИЯ");
  const QImage tofu = render("\xEE\x80\x80\xEE\x80\x81\xEE\x80\x82");  // private-use code points: no glyphs
  const QImage blank = render("");
  EXPECT_NE(a, blank);
  EXPECT_NE(a, b);
  EXPECT_NE(a, tofu);
  const auto size = paint::text_size(load_font(40, true), "ОБРАЗЕЦ");
  EXPECT_GT(size.w, 150);
  EXPECT_GT(size.h, 20);
}

TEST(SheetFonts, cache_keeps_eight_most_recent_and_is_thread_safe) {
  clear_font_cache();
  for (int s = 10; s < 20; ++s) load_font(s, s % 2 == 0);
  EXPECT_EQ(font_cache_size(), 8u);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      // Sizes run from 10 to 21, and an odd t swaps which sizes are bold, so 24 different fonts
      // compete for eight places.
      for (int i = 0; i < 200; ++i) load_font(10 + (i + t) % 12, i % 2 == 0);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(font_cache_size(), 8u);
  EXPECT_EQ(load_font(22, true).pixelSize(), 22);
  EXPECT_TRUE(load_font(22, true).bold());
}

}  // namespace
}  // namespace pixmerel::sheets
