#include <sqlstored/SqlJobEcho.hpp>

CZyClassID const CSqlJobEchoValueEvent::sClassID("CSqlJobEchoValueEvent");

CSqlJobEcho::CSqlJobEcho(std::uint32_t sessionHandle, std::uint32_t jobEventId, std::uint32_t echoValue,
                         TZyVector<CZyString> const& strings, std::uint32_t extraValue)
    : mSessionHandle(sessionHandle), mEchoValue(echoValue), mJobEventId(jobEventId), mStrings(strings),
      mExtraValue(extraValue)
{
}

CSqlJobEcho::~CSqlJobEcho() {}

bool CSqlJobEcho::execute(int&)
{
    CSqlJobEchoValueEventData data;
    data.sessionHandle = mSessionHandle;
    data.jobEventId = mJobEventId;
    data.result = CDmsResult(Dms::OK, CZyString());
    data.jobId = getID();
    data.echoValue = mEchoValue;
    data.strings = mStrings;
    data.extraValue = mExtraValue;
    CSqlJobEchoValueEvent::post(data);
    return true;
}
