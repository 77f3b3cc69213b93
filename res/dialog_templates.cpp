/*
 * Keeps the layouts of the two dialogs as constant tables. A template points at its control table
 * and carries the count, since the pointer alone does not tell the length. The accessors return
 * references to these constants, which last for the whole run, so callers free nothing.
 */
#include "res/dialog_templates.h"

namespace dlgres {
namespace {

// The margin is 7 units: 7 + 302 ends at 309 in a width of 316, and the progress bar ends at 245 +
// 14 = 259 in a height of 266.
constexpr ControlTemplate kPatchPackageControls[] = {
    {0, ControlKind::kGroupBox, "Hub Info", 7, 7, 302, 65},
    {IDC_HUB_INFO, ControlKind::kStatic, "", 14, 21, 288, 28},
    {0, ControlKind::kGroupBox, "Update Info", 7, 84, 302, 65},
    {IDC_UPDATE_INFO, ControlKind::kStatic, "", 14, 98, 288, 28},
    {IDC_UPDATE, ControlKind::kDefPushButton, "Update", 252, 128, 50, 14},
    {0, ControlKind::kGroupBox, "Result", 7, 157, 302, 73},
    {IDC_RESULT, ControlKind::kStatic, "N/A", 12, 172, 288, 56},
    {IDC_PROGRESS, ControlKind::kProgress, "", 7, 245, 302, 14},
};

// The notice and the OK button share the right edge at 230: 40 + 190 and 180 + 50.
constexpr ControlTemplate kAboutControls[] = {
    {IDR_MAINFRAME, ControlKind::kIcon, "", 10, 10, 21, 20},
    {IDC_ABOUT_VERSION, ControlKind::kStatic, "", 40, 12, 180, 8},
    {IDC_ABOUT_NOTICE, ControlKind::kEdit, "", 40, 26, 190, 44},
    {IDOK, ControlKind::kDefPushButton, "OK", 180, 76, 50, 14},
};

constexpr DialogTemplate kPatchPackage = {
    IDD_PATCHPKG_DIALOG,
    "Ambrevo",
    316,
    266,
    8,
    kPatchPackageControls,
    sizeof kPatchPackageControls / sizeof kPatchPackageControls[0]};

constexpr DialogTemplate kAbout = {IDD_ABOUTBOX,
                                   "About Ambrevo",
                                   240,
                                   98,
                                   8,
                                   kAboutControls,
                                   sizeof kAboutControls / sizeof kAboutControls[0]};

}  // namespace

const DialogTemplate& PatchPackageTemplate() {
  return kPatchPackage;
}

const DialogTemplate& AboutTemplate() {
  return kAbout;
}

const char* const kAboutNotice[4] = {
    "Ambrevo updates and services USB hub controllers.",
    "Copyright (C) 2026 the Ambrevo developers. All rights reserved.",
    "Use it only on hubs that you are entitled to service.",
    "Provided as is, without warranty of any kind.",
};

}  // namespace dlgres
