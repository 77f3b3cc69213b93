// The tool settings file "config.ini" in the program folder: which IC type
// profile to use, the dialog's texts and file, the trace-log category. Loaded
// once at start-up, read during the run, written back whole at shutdown.
#pragma once

#include <string>

#include "config/ini_file.h"

// Null before LoadSettingsFile and after SaveSettingsFile.
extern CIniFile* g_pSettingsIni;

// LoadSettingsFileFrom(GetModuleDir()).
void LoadSettingsFile();

// Loads "config.ini" of `programFolder` (ending with '/'), or, when there is
// none, the first "*.ini" of that folder. A read-only file is made writable so
// that the shutdown can write it back. Creates g_pSettingsIni if needed.
void LoadSettingsFileFrom(const std::string& programFolder);

// "Parallel Update" of section "Ambrevo Config": true only for the value 1
// (default 0). With it the dialog updates all its hubs at the same time (the
// gang update); any other value keeps the update of one hub after another, so
// that a mistyped value never changes how a line works.
bool IsParallelUpdate();

// Writes the settings back in normal form and releases g_pSettingsIni. A file
// whose load stopped early is left as it is, so that none of its lines is
// lost.
void SaveSettingsFile();
