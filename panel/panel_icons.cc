#include "panel/panel_icons.h"

#include <QIconEngine>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <algorithm>

namespace vellod {
namespace {

const QColor kTileTop(61, 123, 209);
const QColor kTileBottom(31, 79, 149);
const QColor kInk(43, 87, 154);

using Painter = void (*)(QPainter&, const QRectF&);

// An icon that paints itself at every size, so it stays sharp on any panel and screen.
class PaintedIconEngine : public QIconEngine {
 public:
  explicit PaintedIconEngine(Painter paint) : paint_(paint) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (mode == QIcon::Disabled) {
      painter->setOpacity(0.45);
    }
    paint_(*painter, QRectF(rect));
    painter->restore();
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return pixmap;
  }

  // Some trays (those of the StatusNotifier kind) take an icon as a list of pixmaps by size.
  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    return {{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}};
  }

  QIconEngine* clone() const override { return new PaintedIconEngine(paint_); }

 private:
  Painter paint_;
};

// A globe of radius `radius` around `centre`: its outline, the equator, two parallels and a
// meridian.
void PaintGlobe(QPainter& painter, QPointF centre, qreal radius, const QColor& ink) {
  QPen pen(ink, std::max<qreal>(1.0, radius / 4.2));
  pen.setCapStyle(Qt::FlatCap);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(centre, radius, radius);
  painter.drawEllipse(centre, radius * 0.42, radius);
  painter.drawLine(QPointF(centre.x() - radius, centre.y()),
                   QPointF(centre.x() + radius, centre.y()));
  // The parallels end on the outline: half the radius above and below the equator.
  qreal half_chord = radius * 0.866;
  for (qreal dy : {-radius * 0.5, radius * 0.5}) {
    painter.drawLine(QPointF(centre.x() - half_chord, centre.y() + dy),
                     QPointF(centre.x() + half_chord, centre.y() + dy));
  }
}

}  // namespace

void PaintProgramIcon(QPainter& painter, const QRectF& area) {
  qreal side = std::min(area.width(), area.height());
  QRectF tile(area.center().x() - side / 2, area.center().y() - side / 2, side, side);
  qreal rim = std::max<qreal>(1.0, side / 24);
  QRectF outer = tile.adjusted(rim / 2, rim / 2, -rim / 2, -rim / 2);
  qreal corner = side * 0.2;

  QLinearGradient fill(outer.topLeft(), outer.bottomLeft());
  fill.setColorAt(0, kTileTop);
  fill.setColorAt(1, kTileBottom);
  painter.setBrush(fill);
  painter.setPen(QPen(QColor(0, 0, 0, 120), rim));  // the dark rim, for light panels
  painter.drawRoundedRect(outer, corner, corner);
  QRectF inner = outer.adjusted(rim, rim, -rim, -rim);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor(255, 255, 255, 150), rim));  // the light rim, for dark panels
  painter.drawRoundedRect(inner, corner - rim, corner - rim);

  PaintGlobe(painter, tile.center(), side * 0.3, Qt::white);
}

void PaintWebsiteIcon(QPainter& painter, const QRectF& area) {
  qreal height = std::min(area.height(), area.width() / 4);
  qreal radius = height * 0.42;
  qreal left = area.left();
  QPointF centre(left + height / 2, area.center().y());
  PaintGlobe(painter, centre, radius, kInk);

  // The arrow: a shaft from beside the globe, and a filled head.
  qreal shaft_start = left + height * 1.25;
  qreal tip = left + height * 3.9;
  qreal head = height * 0.45;
  painter.setPen(QPen(kInk, std::max<qreal>(1.0, height / 7), Qt::SolidLine, Qt::FlatCap));
  painter.drawLine(QPointF(shaft_start, centre.y()), QPointF(tip - head * 0.8, centre.y()));
  QPainterPath arrow_head;
  arrow_head.moveTo(tip, centre.y());
  arrow_head.lineTo(tip - head, centre.y() - head * 0.7);
  arrow_head.lineTo(tip - head, centre.y() + head * 0.7);
  arrow_head.closeSubpath();
  painter.setPen(Qt::NoPen);
  painter.setBrush(kInk);
  painter.drawPath(arrow_head);
}

QIcon ProgramIcon() { return QIcon(new PaintedIconEngine(PaintProgramIcon)); }

QIcon WebsiteIcon() { return QIcon(new PaintedIconEngine(PaintWebsiteIcon)); }

}  // namespace vellod
