// The dialog as a module beside the program: console runs never load Qt, so
// the toolkit lives in AmbrevoDialog.so, which the program loads from its own
// folder only when it opens the dialog. No Qt in this header.
//
// The module holds the objects of ui/ and nothing of the core: its references
// to the core (g_dwErrorCode, the settings, the device object, the trace log)
// bind at load time to the program's own definitions, which the program
// exports for that purpose. Two copies of the core would mean two result
// codes and two device objects.
#pragma once

// File name of the module in the program folder.
constexpr char kDialogModuleName[] = "AmbrevoDialog.so";
// Name of the entry point the program looks up.
constexpr char kDialogEntryName[] = "AmbrevoRunDialog";

// The entry point: runs the dialog as RunPatchPackageDialog does and returns
// its DialogRun as an int.
using DialogEntry = int (*)();
extern "C" int AmbrevoRunDialog();
