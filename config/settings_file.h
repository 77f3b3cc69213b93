// The tool settings file "config.ini" in the program folder: which IC type
// profile to use, the dialog's texts and file, the trace-log category. Loaded
// once at start-up, read during the run, written back whole at shutdown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/ini_file.h"

// Null before LoadSettingsFile and after SaveSettingsFile.
extern CIniFile* g_pSettingsIni;

// LoadSettingsFileFrom(GetModuleDir()).
void LoadSettingsFile();

// Loads "config.ini" of `programFolder` (ending with '/'), or, when there is
// none, the first "*.ini" of that folder. A read-only file is made writable so
// that the shutdown can write it back. Creates g_pSettingsIni if needed.
// A symbolic link, a FIFO, a device or a folder in the file's place is neither
// read nor written: one line on standard error says so and the defaults hold.
void LoadSettingsFileFrom(const std::string& programFolder);

// "Parallel Update" of section "Ambrevo Config": true only for the value 1
// (default 0). With it the dialog updates all its hubs at the same time (the
// gang update); any other value keeps the update of one hub after another, so
// that a mistyped value never changes how a line works.
bool IsParallelUpdate();

// "Parallel Update=2": the continuous station, each slot of the fixture
// updating the board put into it on its own, without waiting for the others.
bool IsContinuousStation();

// "Slot Locations" of "Ambrevo Config": the places of the station's slots in
// slot order, as "2-1,2-2,2-3" (empty places for slots not yet seen), so that
// slot numbers stay the same over empty sockets and restarts. Blanks around
// each place do not count.
std::vector<std::string> SlotLocations();
void SetSlotLocations(const std::vector<std::string>& locations);

// "Unattended Units" of "Ambrevo Config": after how many boards an unattended
// continuous station ends (0, the default: when every slot has had one).
uint32_t UnattendedUnits();

// Writes the settings back in normal form now, keeping g_pSettingsIni: what
// must survive a killed program (a station's slot places) is written when it
// changes. Only from the thread that owns the settings (the window's).
void WriteSettingsFile();

// "Download File SHA-256" of "Ambrevo Config": the digest the released
// firmware file must have, blanks around it cut off; empty when not set.
std::string DownloadFilePin();

// The production record's entries of "Ambrevo Config": "Require Record" (1,
// 0, or -1 when absent), "Record Database" (a libpq connection string) and
// "Station Name".
int RequireRecordSetting();
std::string RecordDatabaseSetting();
std::string StationNameSetting();

// Writes the settings back in normal form and releases g_pSettingsIni. A file
// whose load stopped early is left as it is, so that none of its lines is
// lost.
void SaveSettingsFile();
