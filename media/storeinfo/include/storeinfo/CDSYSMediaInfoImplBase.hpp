// The stub side that the media information programs share: the requests a
// program does not serve are answered as not supported (the interface's
// error: RESULT_REQUEST_ERROR on the response).
#pragma once

#include <interfaces/DSYSMediaInfoStub.hpp>

#include <string>

class CDSYSMediaInfoImplBase : public CDSYSMediaInfoStub
{
public:
    // traceName: the text in front of its messages.
    explicit CDSYSMediaInfoImplBase(char const* traceName);

    CZyVersion getImplVersion() override;
    void requestGetNANDPartitionInfos(CZyString const& partitionName) override;
    void requestGetNANDInfos() override;
    void requestTestHarddiskConnection() override;

protected:
    char const* traceName() const { return mTraceName.c_str(); }
    void notSupported(char const* request, DSYSMediaInfo::UpdateIdEnum id);

private:
    std::string mTraceName;
};
