// The framework component "GOptDriveIntCtrl": owns the drive control's
// implementation and the loader interface's stub it is loaded by.
#pragma once

#include <discctl/CGOptDriveIntConfig.hpp>

#include <model/ZyComponent.hpp>

#include <memory>

class CGOptDriveIntImpl;
class CZyDaemonInterfaceStub;

class CGOptDriveIntDevCtrl : public CZyComponent
{
public:
    explicit CGOptDriveIntDevCtrl(CGOptDriveIntConfig const& config);
    ~CGOptDriveIntDevCtrl() override;
    CGOptDriveIntDevCtrl(CGOptDriveIntDevCtrl const&) = delete;
    CGOptDriveIntDevCtrl& operator=(CGOptDriveIntDevCtrl const&) = delete;

    CGOptDriveIntImpl* implementation() const { return mpImpl; }

private:
    CGOptDriveIntImpl* mpImpl;
    std::unique_ptr<CZyDaemonInterfaceStub> mDaemon;
};

namespace discctl
{
// The creator of the component's slot: the program's settings (60 attempts,
// 500 ms apart, no automatic retract), destroyed with the component.
CZyComponent* createDriveControl();
} // namespace discctl
