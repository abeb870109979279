#ifndef SWDLJOBS_ZYSCRIPTJOB_HPP
#define SWDLJOBS_ZYSCRIPTJOB_HPP

// "SCR": runs a shell script, a file of the secure script path when one is
// configured, else the data object's payload. "EvalResult" "True" makes a
// non-zero exit (or a signal death) the error 0x3017. Runs in its queue's
// executor thread; a payload that arrives in the service thread is only
// kept there and run by the next execute, so no request waits for a script.
#include <swdljobs/ZyDelayJob.hpp>

#include <corekit/ZyString.hpp>

#include <atomic>
#include <mutex>

class CZyScriptJob : public CZyDelayJob
{
public:
    enum
    {
        MAX_SCRIPT_BYTES = 1024 * 1024
    };
    CZyScriptJob(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~CZyScriptJob() override;
    void receiveData(tZyUInt8* data, tZyUInt32 length) override;
    bool startInWorkerThread() override { return true; }
    void execute() override;
    void onDelayElapsed() override {}
    // false for a missing, unreadable or too large file.
    bool GetScriptFromFile(CZyString const& path, CZyString& text);

private:
    void runScript(CZyString const& text);

    tZyUInt8 mStarted;
    CZyString mEvaluationValue;
    tZyUInt8 mEvaluate;
    tZyUInt8 mVerbose;
    std::mutex mLock;
    CZyString mPayload;
    // 0 waiting, 1 text kept, 2 delivery without data.
    std::atomic<int> mDelivery;
};

#endif
