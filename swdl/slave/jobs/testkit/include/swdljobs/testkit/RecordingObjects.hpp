// Data objects of the job tests: the real stream and file objects, which
// also record each progress report and each result.
#pragma once

#include <swdl_common/ZySWDLFileData.hpp>
#include <swdl_common/ZySWDLStreamData.hpp>

#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace swdljobtest
{
typedef std::vector<std::pair<std::string, std::string>> tParams;

template <class Base> class TRecording : public Base
{
public:
    using Base::Base;
    void setProgress(tZyUInt8 percent) override
    {
        std::lock_guard<std::mutex> const guard(mLock);
        mPercents.push_back(percent);
    }
    void finish(tZyUInt16 errorCode) override
    {
        {
            std::lock_guard<std::mutex> const guard(mLock);
            mResults.push_back(errorCode);
        }
        Base::finish(errorCode);
    }
    std::vector<int> percents()
    {
        std::lock_guard<std::mutex> const guard(mLock);
        return mPercents;
    }
    std::vector<int> results()
    {
        std::lock_guard<std::mutex> const guard(mLock);
        return mResults;
    }
    // The master's key/value list, in its order, and one job for it.
    void setParams(tParams const& params)
    {
        TZyVector<SGSwdl::KeyValue> kv;
        for (auto const& p : params)
        {
            kv.push_back(SGSwdl::KeyValue(p.first.c_str(), p.second.c_str()));
        }
        this->setParameters(kv);
        this->setJobCount(1);
    }

private:
    std::mutex mLock;
    std::vector<int> mPercents;
    std::vector<int> mResults;
};

class CRecordingStream : public TRecording<CZySWDLStreamData>
{
public:
    // A payload for a file target: tag, target path and name.
    CRecordingStream(std::string const& payload, std::string const& tag, std::string const& targetPath,
                     std::string const& name)
        : TRecording<CZySWDLStreamData>(nullptr, toBuffer(payload), 0, tag.c_str(), targetPath.c_str(), "", "",
                                        name.c_str(), static_cast<tZyUInt32>(payload.size()), 0)
    {
    }
    // An addressed object without payload or paths.
    explicit CRecordingStream(char const* name, char const* tag = "IOC")
        : TRecording<CZySWDLStreamData>(nullptr, name, CZyBuffer(), 0, tag, 0)
    {
    }
    static CZyBuffer toBuffer(std::string const& payload)
    {
        CZyBuffer b(static_cast<unsigned int>(payload.size()));
        if (!payload.empty())
        {
            memcpy(b.getBuffer(), payload.data(), payload.size());
        }
        return b;
    }
};

// A file object: its payload is the file directory + name under the
// world's file root; the target path is where a copy goes.
class CRecordingFile : public TRecording<CZySWDLFileData>
{
public:
    CRecordingFile(std::string const& tag, std::string const& directory, std::string const& name,
                   std::string const& targetPath)
        : TRecording<CZySWDLFileData>(nullptr, tag.c_str(), targetPath.c_str(), directory.c_str(), directory.c_str(),
                                      name.c_str(), 0)
    {
    }
};
} // namespace swdljobtest
