// The base of the device controller's modules.
#include <swdl_common/ZySWDLComponentBase.hpp>
#include <swdl_common/ZySWDLEvents.hpp>

#include "SwdlTrace.hpp"

#include <atomic>

namespace
{
CZyTraceScopeDef sComponentDef(SWDL_SCOPE_PREFIX "CZySWDLComponentBase", "component");

std::atomic<tZyUInt16> sNextComponentId(0);
} // namespace

CZySWDLComponentBase::CZySWDLComponentBase() : mComponentId(sNextComponentId.fetch_add(1)) {}

CZySWDLComponentBase::~CZySWDLComponentBase() {}

void CZySWDLComponentBase::start()
{
    CZyTraceScope(sComponentDef).sendWarning("start called in Base class");
}

void CZySWDLComponentBase::finish()
{
    CZyTraceScope(sComponentDef).sendMessage("finish");
    CZySWDLComponentFinishedEvent::create(this)->send();
}

void CZySWDLComponentBase::cleanUp()
{
    CZyTraceScope(sComponentDef).sendWarning("cleanUp called in Base class");
}
