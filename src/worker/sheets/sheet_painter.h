#pragma once
// Pixel-exact drawing primitives shared by the photo sheet and the tables-only
// page. Rectangles (x0, y0)-(x1, y1) include both corners; an outline of width w
// lies inside its rectangle; an axis-aligned line of width w covers the pixels
// from p - w/2 to p - w/2 + w - 1 across its path. Text is placed by its layout
// origin (top-left of the line box) unless centred.
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QString>
#include <string_view>

namespace pixmerel::sheets::paint {

inline QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

void fill_rect(QPainter& p, int x0, int y0, int x1, int y1, const QColor& color);
void outline_rect(QPainter& p, int x0, int y0, int x1, int y1, const QColor& color, int width);
void hline(QPainter& p, int x0, int x1, int y, const QColor& color, int width);
void vline(QPainter& p, int x, int y0, int y1, const QColor& color, int width);

struct TextSize {
  int w = 0;
  int h = 0;
};
// Width and height of the text's ink box.
TextSize text_size(const QFont& font, std::string_view text);
// Horizontal advance of the text, rounded up.
int text_advance(const QFont& font, std::string_view text);
void draw_text(QPainter& p, int x, int y, std::string_view text, const QFont& font, const QColor& color);
// Origin at x0 + max(0, (x1 - x0 - tw) // 2), y0 + max(0, (y1 - y0 - th) // 2).
void draw_text_in_rect(QPainter& p, int x0, int y0, int x1, int y1, std::string_view text, const QFont& font,
                       const QColor& color);
// The middle of the advance and halfway between ascender and descender on (cx, cy).
void draw_text_centred(QPainter& p, int cx, int cy, std::string_view text, const QFont& font, const QColor& color);

}  // namespace pixmerel::sheets::paint
