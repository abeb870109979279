// -s: asks the hard-disk manager to switch the safe mode.
#pragma once

#include "AdminClient.hpp"

#include <memory>

class CSafeModeCtlJob : public CServiceJob
{
public:
    explicit CSafeModeCtlJob(const CLInput::SCLInput& input);
    ~CSafeModeCtlJob() override;

protected:
    void createWorker(CJobContext& context) override;
    void deleteWorker() override;
    bool hasWorker() const override { return m_worker != nullptr; }
    void onTimeout() override;

private:
    class CWorker;
    std::unique_ptr<CWorker> m_worker;
};
