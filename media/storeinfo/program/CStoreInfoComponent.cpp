#include "CStoreInfoComponent.hpp"

#include <storeinfo/CMediaInfoCallbackHelper.hpp>
#include <storeinfo/CMediaInfoImpl.hpp>

CStoreInfoComponent::CStoreInfoComponent() : mImpl(new CDSYSMediaInfoImpl("StoreInfo", CMediaInfoImpl::instance()))
{
    CMediaInfoEvent::addListener(*this);
    CMediaInfoCallbackHelper::instance().attach();
}

CStoreInfoComponent::~CStoreInfoComponent()
{
    CMediaInfoCallbackHelper::release();
    // The executor runs what is queued and stops; its answers have no
    // listener any more.
    CMediaInfoImpl::release();
    CMediaInfoEvent::removeListener(*this);
    mImpl.reset();
}

void CStoreInfoComponent::processEvent(CMediaInfoEvent const& event)
{
    mImpl->processEvent(event);
}

namespace storeinfo
{
CZyComponent* createComponent()
{
    return new CStoreInfoComponent();
}
} // namespace storeinfo
