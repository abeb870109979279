#ifndef SQLSTORED_SQLJOBTRACECONTROL_HPP
#define SQLSTORED_SQLJOBTRACECONTROL_HPP

// A role's request to start or stop the SQL trace or profile, run on the
// worker; a trace command in force wins over it. One step, no event.
#include <sqlstored/SqlJobBase.hpp>

#include <corekit/ZyString.hpp>

class CSqlDatabase;

class CSqlJobTraceControl : public CSqlJobBase
{
public:
    enum EOperation
    {
        STOP_TRACING = 0,
        STOP_PROFILING = 1,
        START_TRACING = 2,
        START_PROFILING = 3
    };

    CSqlJobTraceControl(CSqlDatabase* database, int operation);
    CSqlJobTraceControl(CSqlDatabase* database, int setting, CZyString const& prefix);
    CSqlJobTraceControl(CSqlDatabase* database, int setting, CZyString const& prefix, int thresholdMs);

    bool execute(int& scratch) override;

private:
    int mOperation;
    int mSetting;
    CZyString mPrefix;
    int mThreshold;
    CSqlDatabase* mpConnection;
};

#endif
