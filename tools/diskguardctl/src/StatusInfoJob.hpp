// -i: the current and planned safe mode, the settings key and the power
// pin, printed once all three services answered or the time-out passed.
#pragma once

#include "AdminClient.hpp"
#include "HddPowerCtl.hpp"
#include "SysetKeyCtl.hpp"

#include <memory>

class CStatusInfoJob : public CServiceJob
{
public:
    explicit CStatusInfoJob(const CLInput::SCLInput& input);
    ~CStatusInfoJob() override;

protected:
    void createWorker(CJobContext& context) override;
    void deleteWorker() override;
    bool hasWorker() const override { return m_worker != nullptr; }
    void onTimeout() override;

private:
    class CWorker;
    std::unique_ptr<CWorker> m_worker;
};
