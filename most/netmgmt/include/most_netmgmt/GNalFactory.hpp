#ifndef MOST_NETMGMT_GNALFACTORY_HPP
#define MOST_NETMGMT_GNALFACTORY_HPP

// The sub-system configuration's NAL factory: the NAL's configuration
// record as the configuration fills it, the NAL's channel and connection,
// and the NAL over them. The configuration itself lies below the NAL
// (the registry that the NAL uses reads it), so its factory lives here.
#include <most/GQNXChannel.hpp>
#include <most/GQNXNal.hpp>

#include <memory>

class CGMostSubsystemConfig;

class CGNalFactory
{
public:
    // The record of the configuration: its own subnet, the socket IPC's
    // mode, protocol and target (for the program: 0x2000, client over TCP
    // or raw to the first static subnet, 0x1000), the boundary and the
    // static subnets.
    explicit CGNalFactory(CGMostSubsystemConfig const& config);
    // Releases the connection and the channel: after the NAL it made.
    ~CGNalFactory();
    CGNalFactory(CGNalFactory const&) = delete;
    CGNalFactory& operator=(CGNalFactory const&) = delete;

    // A derived configuration (in a test) changes single values here.
    CGQNXNalConfig& getRecord() { return mRecord; }

    // Clears the record's two sink bytes and sets the dispatcher's flag,
    // then builds the NAL in the calling thread, which gets its events;
    // null when the channel or its connection cannot be made.
    std::unique_ptr<CGQNXNal> createNal();

private:
    CGQNXNalConfig mRecord;
    CGQNXChannel mChannel;
    CGQNXConnection mConnection;
};

#endif
