// The program's message boxes in dialog mode: Qt message boxes over the
// dialog, shown on the window thread whichever thread asks.
#pragma once

#include <string>

// A platform::MessageBoxPresenter. In an unattended run (see CPatchPkgDlg)
// the text becomes a line on standard error instead, since no one could
// answer a box.
void PresentQtMessageBox(const std::string& text);
