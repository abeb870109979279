#ifndef RELEASEKEEPER_GHUBASICVERSIONPROVIDER_HPP
#define RELEASEKEEPER_GHUBASICVERSIONPROVIDER_HPP

// The provider of the unit's own versions: every request collects anew
// from the configured version file list.
#include <interfaces/DSYSVersionInfoClientStub.hpp>

#include <model/ZyComponent.hpp>

#include <corekit/ZyString.hpp>

class CGHUBasicVersionProvider : public CZyComponent, public CDSYSVersionInfoClientStub
{
public:
    struct SConfiguration
    {
        CZyString mFileList;
    };

    explicit CGHUBasicVersionProvider(SConfiguration const& configuration);

    CZyVersion getImplVersion() override;
    void requestVersionList() override;

private:
    void startCollectVersions();

    CZyString mName;
    DSYSVersionInfoClient::tVersionInfoList mVersions;
    SConfiguration mConfiguration;
    // Nothing sets it: every request collects anew.
    bool mVersionsHeld;
};

namespace releasekeeper
{
CZyComponent* createBasicVersionProvider();
}

#endif
