// What both driver launchers share: their log and the settings page reader's
// value access.
#pragma once

#include <cstdint>

// The system log (operation code 20000) and, for severities up to 3, standard error.
void log_message(int severity, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The text of a page reader result.
const char* name_of(int result);
// With attachFirst the page "/sysetpage" ("/sysetpage-lock") is attached
// first; the item is read for its current data version. The reader's result.
int SysetPageGetShExt_getValue(bool attachFirst, uint32_t id, uint32_t* value);
// Attaches the settings page: the reader's result.
int attachSettingsPage();
// Prints the usage lines, "%C" standing for the program's name.
void printUsage(const char* prog, const char* const* lines);
