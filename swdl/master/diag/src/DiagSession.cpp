#include <swdldiag/DiagSession.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

namespace
{
CZyTraceScopeDef sSessionSetActive("SwdlControlRoot_CDiagSession", "setActive");
}

CDiagSession::~CDiagSession() {}

void CDiagSession::setActive(bool value)
{
    active = value;
    CZyTraceScope(sSessionSetActive).sendFormattedWarning("CDiagSession::setActive - set to --> %d", value ? 1 : 0);
}
