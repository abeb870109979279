#ifndef MOST_CONFIG_MOSTCOMMANDLINE_HPP
#define MOST_CONFIG_MOSTCOMMANDLINE_HPP

// What both configurations' command-line readers share: the walk over the
// arguments, the option match, the device mode, the number reader, the log
// codes and the usage texts.
#include <corekit/ZyCommandLineOptions.hpp>

class CZyTraceScope;

namespace mostconfig
{
// The system log's codes of the configurations' lines.
constexpr int kSyslogMinor = 20002;
constexpr int kSyslogMajor = 2;

// The text after the option when the argument begins with it; an option is
// compared over its own length only, so "--devmode=masterful" is
// "--devmode=" with the value "masterful".
char const* optionValue(char const* argument, char const* option);
// Whether the text begins with the word.
bool beginsWith(char const* text, char const* word);

void traceNullArgument(CZyTraceScope const& trace, unsigned int position);

// Calls take(position, argument) for each argument after the program's
// name, a null one traced instead; stops at the first result other than 0
// and returns it.
template <class F> int forEachArgument(CZyTraceScope const& trace, F take)
{
    int const count = ZyCommandLineOptions::getARGC();
    for (int i = 1; i < count; ++i)
    {
        unsigned int const position = static_cast<unsigned int>(i);
        char const* const argument = ZyCommandLineOptions::getARG(i);
        if (argument == nullptr)
        {
            traceNullArgument(trace, position);
            continue;
        }
        int const result = take(position, argument);
        if (result != 0)
        {
            return result;
        }
    }
    return 0;
}

enum eDeviceMode
{
    DEVICE_SLAVE,
    DEVICE_CLIENT,
    DEVICE_MASTER,
    DEVICE_UNKNOWN
};
// The value of "--devmode=" (the whole argument given), traced; an unknown
// one is logged with the process's name.
eDeviceMode readDeviceMode(CZyTraceScope const& trace, unsigned int position, char const* argument, char const* value);

// Prints a usage text to stdout.
void printText(char const* text);

// A decimal number; 0 when the text holds none, the nearest int when it
// does not fit one.
int readDecimal(char const* text);

// The usage texts, built once from one list of lines: the power text has
// its own title and ends before the options the power component lacks.
char const* subsystemUsage();
char const* powerUsage();
} // namespace mostconfig

#endif
