// Options of the drive handler's command line, which framework options share.
#pragma once

#include <cstddef>

class CPCommandLineParser
{
public:
    CPCommandLineParser(int argc, char** argv);

    // An argument equals the name.
    bool hasOption(const char* name) const;
    // The value of the first argument that begins with the name: the rest of
    // that argument, or else the next argument unless it begins with "-".
    // The buffer is cleared first; a value of size or more characters fails.
    bool getStringOption(const char* name, char* buffer, size_t size) const;
    // As "%d" reads it; false also when the value is no number.
    bool getIntOption(const char* name, int& result) const;

private:
    const char* findValue(const char* name) const;

    int mArgc;
    char** mArgv;
};
