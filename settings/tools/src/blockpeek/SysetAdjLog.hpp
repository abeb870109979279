// Messages of blockpeek: "blockpeek: <level prefix><text>" to the system log
// and/or standard error, filtered by a level mask.
#pragma once

class CSysetAdjLog
{
public:
    enum ELevel
    {
        eWarning = 1,
        eError = 2,
        eInfo = 4
    };
    enum EType
    {
        eSyslog = 1,
        eStderr = 2
    };

    static void setLevelMask(int mask);
    static void setTypes(int types);
    static void log(ELevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    static int msLevelMask;
    static int msTypes;
};

#define ADJ_WARNING(...) CSysetAdjLog::log(CSysetAdjLog::eWarning, __VA_ARGS__)
#define ADJ_ERROR(...) CSysetAdjLog::log(CSysetAdjLog::eError, __VA_ARGS__)
#define ADJ_INFO(...) CSysetAdjLog::log(CSysetAdjLog::eInfo, __VA_ARGS__)
