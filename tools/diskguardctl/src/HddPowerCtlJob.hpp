// -p: switches the hard-disk power pin and waits for its confirmation.
#pragma once

#include "HddPowerCtl.hpp"

#include <memory>

class CHddPowerCtlJob : public CServiceJob
{
public:
    explicit CHddPowerCtlJob(const CLInput::SCLInput& input);
    ~CHddPowerCtlJob() override;

protected:
    void createWorker(CJobContext& context) override;
    void deleteWorker() override;
    bool hasWorker() const override { return m_worker != nullptr; }
    void onTimeout() override;

private:
    class CWorker;
    std::unique_ptr<CWorker> m_worker;
};
