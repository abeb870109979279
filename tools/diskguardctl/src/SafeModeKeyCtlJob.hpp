// -k: stores the safe-mode settings key and waits until the page shows it.
#pragma once

#include "SysetKeyCtl.hpp"

#include <memory>

class CSafeModeKeyCtlJob : public CServiceJob
{
public:
    explicit CSafeModeKeyCtlJob(const CLInput::SCLInput& input);
    ~CSafeModeKeyCtlJob() override;

protected:
    void createWorker(CJobContext& context) override;
    void deleteWorker() override;
    bool hasWorker() const override { return m_worker != nullptr; }
    void onTimeout() override;

private:
    class CWorker;
    std::unique_ptr<CWorker> m_worker;
};
