#ifndef SQLSTORED_SQLTRACE_HPP
#define SQLSTORED_SQLTRACE_HPP

// The writer of the SQL trace: every statement SQLite runs on a connection,
// to standard output, the trace channel or the system log.
#include <sqlstored/SqlTraceWriter.hpp>

#include <corekit/ZyString.hpp>

class CZyTraceScopeDef;

class CSqlTrace : public ISqlTraceWriter
{
public:
    // The output settings of the trace and profile writers.
    enum EOutput
    {
        OUTPUT_STDOUT = 0,
        OUTPUT_TRACE = 1,
        OUTPUT_SYSLOG = 2
    };

    CSqlTrace(int setting, CZyString const& prefix) : mSetting(setting), mPrefix(prefix) {}

    void trace(char const* sql) override;

    int getSetting() const { return mSetting; }
    CZyString const& getPrefix() const { return mPrefix; }

    // One finished line to the output of setting; an unknown setting traces
    // unknownText as an error of the scope instead.
    static void write(int setting, CZyTraceScopeDef const& scope, char const* line, char const* unknownText);

private:
    int mSetting;
    CZyString mPrefix;
};

#endif
