// Dialog templates: the controls of the patch-package dialog and of the About
// box in dialog units, as the window code lays them out. A dialog unit is a
// quarter of the template font's average character width horizontally and an
// eighth of its character height vertically, so the proportions hold at any
// font size.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dlgres {

enum class ControlKind { kGroupBox, kStatic, kDefPushButton, kPushButton, kProgress, kEdit, kIcon };

struct ControlTemplate {
  int id;  // 0 for controls the code never addresses
  ControlKind kind;
  const char* text;
  int x, y, width, height;
};

struct DialogTemplate {
  int id;
  const char* caption;
  int width, height;
  // Point size of the template font; the family is the system's dialog font.
  int fontPoints;
  const ControlTemplate* controls;
  size_t controlCount;
};

// Control ids of the patch-package dialog.
enum : int {
  IDOK = 1,
  IDCANCEL = 2,
  IDC_UPDATE = 1015,
  IDC_PROGRESS = 1707,
  IDC_HUB_INFO = 1708,
  IDC_UPDATE_INFO = 1709,
  IDC_RESULT = 1741,
  IDC_ABOUT_VERSION = 1801,
  IDC_ABOUT_NOTICE = 1802,
};

// Resource ids.
enum : int {
  IDD_ABOUTBOX = 100,
  IDD_PATCHPKG_DIALOG = 122,
  IDR_MAINFRAME = 128,
  IDM_ABOUTBOX = 16,
};

const DialogTemplate& PatchPackageTemplate();
const DialogTemplate& AboutTemplate();

// The four lines of the About box's notice.
extern const char* const kAboutNotice[4];

}  // namespace dlgres
