#ifndef COREKIT_ZYCOMMANDLINEOPTIONS_HPP
#define COREKIT_ZYCOMMANDLINEOPTIONS_HPP

// The program's arguments, extended by option files named with "@<file>"
// (their "[COMMANDLINE]" section), for every part of the process. An option
// is written with leading "-" (or "/" while Windows-style prefixes are on).
#include <corekit/ZyConfigFileParser.hpp>

namespace ZyCommandLineOptions
{
// The table holds at most this many arguments, option files included.
const int sMaxArguments = 128;

int getARGC();
char** getARGV();
// Argument i, or null outside [0, count).
const char* getARG(int i);

// Set when an argument from index 1 on is "<prefixes>name" or
// "<prefixes>name=...". Prefix characters of name are skipped first.
bool isOptionSet(const char* name);
// The value of the first matching argument: the text after "=", or for
// "<prefixes>name" the next argument when that is not an option.
const char* getOptionArg(const char* name);

bool win32PrefixesEnabled();
void disableWin32Prefixes();

// Appends each entry of an option file's section to the table.
class CommandLineConfigParser : public CZyConfigFileParser::ICallback
{
public:
    virtual ~CommandLineConfigParser() {}
    bool processLine(unsigned short sectionId, char* line) override;
    // False for a null entry and when the table is full.
    virtual bool processConfigFileEntry(unsigned short sectionId, const char* entry);
};
} // namespace ZyCommandLineOptions

namespace ZyPrivate
{
// Replaces the table by argv and the option files it names; the program's
// own arguments are otherwise read once, on first use.
void refillCommandLine(int argc, char** argv);
} // namespace ZyPrivate

#endif
