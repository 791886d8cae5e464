/*
 * Draws the program's pictures at run time into transparent pixmaps, using antialiased QPainter
 * paths filled with vertical linear gradients (the logo's bird is one flat colour) and outlined
 * with darker pens. Each function paints its own pixmap from Blank and returns it.
 */
#include "glyphs.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// A new QPixmap's pixels are undefined, so the transparent fill ensures only what is painted
// shows.
QPixmap Blank(int width, int height) {
  QPixmap pixmap(width, height);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

}  // namespace

QIcon StartGlyph() {
  QPixmap pixmap = Blank(16, 16);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath triangle;
  triangle.moveTo(4, 2);
  triangle.lineTo(14, 8);
  triangle.lineTo(4, 14);
  triangle.closeSubpath();
  // The gradient spans the triangle's height, y 2 to 14, light at the top and dark at the bottom.
  QLinearGradient fill(0, 2, 0, 14);
  fill.setColorAt(0, QColor(120, 210, 110));
  fill.setColorAt(1, QColor(30, 140, 40));
  painter.setPen(QPen(QColor(20, 90, 25), 1));
  painter.setBrush(fill);
  painter.drawPath(triangle);
  return QIcon(pixmap);
}

QIcon StopGlyph() {
  QPixmap pixmap = Blank(16, 16);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient fill(0, 3, 0, 13);
  fill.setColorAt(0, QColor(240, 110, 100));
  fill.setColorAt(1, QColor(180, 30, 25));
  painter.setPen(QPen(QColor(110, 20, 15), 1));
  painter.setBrush(fill);
  // Half-pixel coordinates (3.5 to 12.5) put the 1-pixel pen on pixel centres, keeping the
  // square's edges sharp.
  painter.drawRoundedRect(QRectF(3.5, 3.5, 9, 9), 1.5, 1.5);
  return QIcon(pixmap);
}

QPixmap ProgramLogo() {
  QPixmap pixmap = Blank(70, 58);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);

  // A shield ...
  QPainterPath shield;
  // The outline is symmetric about x = 35, from the top point at y 3 down to the tip at y 55.
  shield.moveTo(35, 3);
  shield.cubicTo(48, 8, 58, 8, 62, 8);
  shield.cubicTo(62, 32, 52, 47, 35, 55);
  shield.cubicTo(18, 47, 8, 32, 8, 8);
  shield.cubicTo(12, 8, 22, 8, 35, 3);
  QLinearGradient fill(0, 3, 0, 55);
  fill.setColorAt(0, QColor(70, 120, 190));
  fill.setColorAt(1, QColor(25, 55, 110));
  painter.setPen(QPen(QColor(15, 35, 70), 1.5));
  painter.setBrush(fill);
  painter.drawPath(shield);

  // ... with a bird of prey in a stoop: two swept wings and a pointed tail.
  QPainterPath bird;
  bird.moveTo(35, 20);
  bird.cubicTo(28, 15, 20, 15, 15, 19);
  bird.cubicTo(22, 20, 28, 23, 33, 28);
  bird.lineTo(31, 42);
  bird.lineTo(35, 38);
  bird.lineTo(39, 42);
  bird.lineTo(37, 28);
  bird.cubicTo(42, 23, 48, 20, 55, 19);
  bird.cubicTo(50, 15, 42, 15, 35, 20);
  // No pen: the bird is fill only, over the shield.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(245, 200, 90));
  painter.drawPath(bird);
  return pixmap;
}
