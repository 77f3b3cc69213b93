// The contract between the program and its dialog module. Console runs never
// load Qt, so the toolkit lives in AmbrevoDialog.so, which the program loads
// from its own folder only when it opens the dialog. No Qt in this header.
//
// The module holds the objects of ui/ and nothing of the core: its references
// to the core (g_dwErrorCode, the settings, the device object, the trace log)
// bind at load time to the program's own definitions, which the program
// exports for that purpose. Two copies of the core would mean two result
// codes and two device objects. Those references only fit the program they
// were built with, so both carry the identity of their build: the program
// reads the module's from its file before loading it (kDialogBuildSection),
// and hands its own to the one entry, which runs nothing for another build.
#pragma once

#include <cstdint>

// File name of the module in the program folder.
constexpr char kDialogModuleName[] = "AmbrevoDialog.so";
// The one entry of the module.
constexpr char kDialogEntryName[] = "AmbrevoDialogEntry";
// The section of the module's file that holds its build identity, a
// NUL-terminated text.
constexpr char kDialogBuildSection[] = ".ambrevo_build";

// How dialog mode ended, on both sides of the contract.
enum class DialogRun : int {
  kRan = 0,        // the dialog ran and has ended; the result code tells the outcome
  kNoDisplay = 1,  // no display to show it on; a line on standard error said so
  kNoModule = 2,   // no module of this build could be loaded; a line said so
};

// What the program hands the entry: who it is and what it offers.
struct DialogCoreTable {
  // sizeof(DialogCoreTable) of the program, so that a table of another
  // layout is never read past its end.
  uint32_t tableSize;
  // The program's build identity (res/build_identity.h). The core it
  // offers, the module binds by name once the identities match.
  const char* buildIdentity;
};

// The entry: runs the dialog (ui/run_dialog.h) and returns its DialogRun as
// an int. For a table of another build it runs nothing and returns kNoModule.
using DialogEntry = int (*)(const DialogCoreTable* core);
extern "C" int AmbrevoDialogEntry(const DialogCoreTable* core);
