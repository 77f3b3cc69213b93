/*
 * Builds the box by walking a dialog template: each control's dialog units become a pixel
 * rectangle, and its kind decides which widget fills it. The frame comes first, because it sets
 * the font whose size those units depend on. The widgets are children of the dialog, which deletes
 * them with itself.
 */
#include "ui/about_dlg.h"

#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "res/dialog_templates.h"
#include "res/version.h"
#include "ui/dialog_units.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  const dlgres::DialogTemplate& tpl = dlgres::AboutTemplate();
  const DialogUnits units = DialogUnits::ApplyFrame(this, tpl);
  for (size_t i = 0; i < tpl.controlCount; ++i) {
    const dlgres::ControlTemplate& c = tpl.controls[i];
    const QRect rect = units.ToPixels(c);
    switch (c.kind) {
      case dlgres::ControlKind::kIcon: {
        auto* icon = new QLabel(this);
        icon->setPixmap(QIcon(QStringLiteral(":/ambrevo/icon-32.png")).pixmap(32, 32));
        icon->setGeometry(rect);
        break;
      }
      case dlgres::ControlKind::kStatic:
        version_ = new QLabel(QString::asprintf("Ambrevo Version %s", g_szVersion), this);
        version_->setGeometry(rect);
        break;
      case dlgres::ControlKind::kEdit: {
        notice_ = new QPlainTextEdit(this);
        notice_->setReadOnly(true);
        QStringList lines;
        for (const char* line : dlgres::kAboutNotice) lines << QString::fromUtf8(line);
        notice_->setPlainText(lines.join(QLatin1Char('\n')));
        notice_->setGeometry(rect);
        break;
      }
      // A kind not named above becomes the default button, so Enter as well as a click closes the
      // box with accept.
      default: {
        auto* ok = new QPushButton(QString::fromUtf8(c.text), this);
        ok->setDefault(true);
        ok->setGeometry(rect);
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
        break;
      }
    }
  }
}
