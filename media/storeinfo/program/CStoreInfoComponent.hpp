// The component "StoreInfo" in "Main": serves DSYSMediaInfo and takes the
// jobs' answers (CMediaInfoEvent).
#pragma once

#include <storeinfo/CDSYSMediaInfoImpl.hpp>
#include <storeinfo/CMediaInfoEvent.hpp>

#include <model/ZyComponent.hpp>

#include <memory>

class CStoreInfoComponent : public CZyComponent, public IMediaInfoEventConsumer
{
public:
    CStoreInfoComponent();
    ~CStoreInfoComponent() override;
    CStoreInfoComponent(const CStoreInfoComponent&) = delete;
    CStoreInfoComponent& operator=(const CStoreInfoComponent&) = delete;

    void processEvent(CMediaInfoEvent const& event) override;

private:
    std::unique_ptr<CDSYSMediaInfoImpl> mImpl;
};
