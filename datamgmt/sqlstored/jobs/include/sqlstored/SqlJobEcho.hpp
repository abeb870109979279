#ifndef SQLSTORED_SQLJOBECHO_HPP
#define SQLSTORED_SQLJOBECHO_HPP

// A job without database work: it hands its own payload back to the service
// thread once the worker reaches it, so the service learns that every job
// queued before it has run.
#include <sqlstored/SqlJobBase.hpp>

#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

#include <cstdint>

struct CSqlJobEchoValueEventData : CSqlJobEventData
{
    std::uint32_t echoValue = 0;
    TZyVector<CZyString> strings;
    std::uint32_t extraValue = 0;
};

class CSqlJobEchoValueEvent : public TSqlJobEvent<CSqlJobEchoValueEvent, CSqlJobEchoValueEventData>
{
public:
    using TSqlJobEvent::TSqlJobEvent;
    static CZyClassID const sClassID;
};

class CSqlJobEcho : public CZyJob
{
public:
    CSqlJobEcho(std::uint32_t sessionHandle, std::uint32_t jobEventId, std::uint32_t echoValue,
                TZyVector<CZyString> const& strings, std::uint32_t extraValue);
    ~CSqlJobEcho() override;

    bool execute(int& scratch) override;

private:
    std::uint32_t mSessionHandle;
    std::uint32_t mEchoValue;
    std::uint32_t mJobEventId;
    TZyVector<CZyString> mStrings;
    std::uint32_t mExtraValue;
};

#endif
