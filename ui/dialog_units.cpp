/*
 * Turns template sizes into pixels by measuring one font: the size of its average character is
 * taken once, and later conversions scale by it. That font must be the one the dialog shows. The
 * frame step therefore sets it on the dialog and returns the units measured from it, for placing
 * the controls.
 */
#include "ui/dialog_units.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>

namespace {

// Adding half the divisor rounds to the nearest pixel: 7 units at a character width of 6 give (42
// + 2) / 4 = 11 for 10.5.
int Scale(int value, int base, int divisor) {
  // Rounded like the platform's MulDiv.
  return (value * base + divisor / 2) / divisor;
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  // The average width of the 52 letters, rounded, as the platform's dialog
  // base unit is taken.
  const int letters = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // Halving the width of a letter pair rounds up: 338 pixels give 13 per pair, then (13 + 1) / 2 =
  // 7 for an average of 6.5.
  averageWidth_ = (letters / 26 + 1) / 2;
  charHeight_ = metrics.height();
}

QFont DialogUnits::TemplateFont(const dlgres::DialogTemplate& dialog) {
  QFont font = QApplication::font();
  font.setPointSize(dialog.fontPoints);
  return font;
}

DialogUnits DialogUnits::ApplyFrame(QDialog* dialog, const dlgres::DialogTemplate& tpl) {
  const QFont font = TemplateFont(tpl);
  dialog->setFont(font);
  const DialogUnits units(font);
  dialog->setWindowTitle(QString::fromUtf8(tpl.caption));
  dialog->setFixedSize(units.ToPixels(tpl.width, tpl.height));
  return units;
}

QRect DialogUnits::ToPixels(const dlgres::ControlTemplate& control) const {
  return QRect(Scale(control.x, averageWidth_, 4), Scale(control.y, charHeight_, 8),
               Scale(control.width, averageWidth_, 4), Scale(control.height, charHeight_, 8));
}

QSize DialogUnits::ToPixels(int width, int height) const {
  return QSize(Scale(width, averageWidth_, 4), Scale(height, charHeight_, 8));
}
