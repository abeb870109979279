#ifndef SQLSTORE_ORVEXCLIENT_DMSORVEXANSWERS_HPP
#define SQLSTORE_ORVEXCLIENT_DMSORVEXANSWERS_HPP

// How this build reads the notifications of its generated proxies: which
// response a busy or error answer stands for, and the result a listener
// gets for it.
#include <sqlstore_client/DmsClientUtil.hpp>

#include <model/ZyServices.hpp>

#include <sqlstore_values/DmsResult.hpp>

namespace NDmsOrvexAnswers
{
// A busy or error answer carries the id of its request.
inline tZyUInt32 answeredId(ZyServices::SZyServiceInterfaceData const& data, tZyUInt32 id,
                            ZyServices::ResultType result)
{
    if (result == ZyServices::RESULT_OK || id >= data.numRequests)
    {
        return id;
    }
    tZyUInt32 const response = data.responseOfRequest[id];
    return response == ZyServices::ATTRIBUTE_ID_FIRST ? id : response;
}

// A busy or error answer as the listener sees it: the result type as code,
// its name as text.
inline CDmsResult failure(ZyServices::ResultType type)
{
    return NDmsClientUtil::failureResult(type, ZyServices::toString(type));
}
} // namespace NDmsOrvexAnswers

#endif
