// Lays out template controls: dialog units become pixels through the template
// font's average character size, as the original desktop platform does
// (x * average width / 4, y * character height / 8).
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

#include "res/dialog_templates.h"

class QDialog;

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);

  // The system's dialog font family at the template's point size.
  static QFont TemplateFont(const dlgres::DialogTemplate& dialog);

  // Gives `dialog` the template's font, caption and fixed size; the units of
  // that font then place its controls.
  static DialogUnits ApplyFrame(QDialog* dialog, const dlgres::DialogTemplate& tpl);

  QRect ToPixels(const dlgres::ControlTemplate& control) const;
  QSize ToPixels(int width, int height) const;
  int averageWidth() const { return averageWidth_; }
  int charHeight() const { return charHeight_; }

 private:
  int averageWidth_;
  int charHeight_;
};
