#ifndef PERSISTENCY_PERSJOBPRIOPOLICY_HPP
#define PERSISTENCY_PERSJOBPRIOPOLICY_HPP

// The worker's priority per kind of operation. Only kinds set by an option
// change anything: the first job records the worker's priority as the level
// of the other kinds, and later jobs switch between the levels. Priorities
// are the platform's thread priorities, virtual unless real-time scheduling
// was asked for, so a change does not fail for lack of privileges.
#include <corekit/ZyString.hpp>

#include <vector>

class CThreadPrioCtl
{
public:
    CThreadPrioCtl(char const* name, int types);

    // In the controlled thread.
    void setPriority(int type, char const* requester);
    // False for a type out of range.
    bool setLevel(int type, int level);

    bool configured() const { return mConfigured; }
    bool initialised() const { return mInitialised; }
    int currentType() const { return mCurrentType; }
    int level(int type) const;

private:
    struct SEntry
    {
        int level = 0;
        unsigned int flags = 0; // bit 0: set by an option
    };

    CZyString mName;
    std::vector<SEntry> mEntries;
    bool mConfigured;
    bool mInitialised;
    int mThread; // the platform's thread id, 0 before the first use
    int mCurrentType;
};

class CPersJobPrioPolicy
{
public:
    enum
    {
        READ = 0,
        WRITE = 1,
        OTHER = 2
    };

    // The process-wide policy; reads "pers-prio-read" and "pers-prio-write"
    // of the command line when it is created.
    static CPersJobPrioPolicy& instance();
    // Builds the process-wide policy again from the current command line
    // (tests change the command line between cases).
    static void recreate();

    void setPriority(int type, char const* requester) { mCtl.setPriority(type, requester); }
    CThreadPrioCtl const& control() const { return mCtl; }

private:
    CPersJobPrioPolicy();
    CThreadPrioCtl mCtl;
};

#endif
