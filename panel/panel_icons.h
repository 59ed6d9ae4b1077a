#pragma once

#include <QIcon>

class QPainter;
class QRectF;

namespace vellod {

// ProgramIcon()
//
// The program's icon (also the tray icon): a white globe on a blue tile with a light and a dark
// rim, so that it stands out on light and dark panels alike. Drawn at whatever size is asked for.
QIcon ProgramIcon();

// WebsiteIcon()
//
// The picture of the "visit our website" button: a blue globe and an arrow pointing on, on a
// clear background, four times as wide as high and at the left of a wider area. Drawn at whatever
// size is asked for.
QIcon WebsiteIcon();

// PaintProgramIcon() / PaintWebsiteIcon()
//
// Draw the pictures into `area` of `painter` (for icons of other kinds, such as a file).
void PaintProgramIcon(QPainter& painter, const QRectF& area);
void PaintWebsiteIcon(QPainter& painter, const QRectF& area);

}  // namespace vellod
