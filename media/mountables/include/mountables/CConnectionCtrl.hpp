// The two device connections of the service, shared by every user: one
// descriptor per device, opened on first use and closed on failure, under
// a lock per device held only across the open or close.
#pragma once

#include <corekit/ZyMutex.hpp>

#include <string>

class CConnectionCtrl
{
public:
    enum
    {
        LAUNCHER = 0,     // "/dev/mediaslotter"
        POWER_MONITOR = 1 // "/dev/usbPowerMonitor"
    };

    CConnectionCtrl(char const* path0, char const* path1);
    ~CConnectionCtrl();

    // The shared descriptor (opened read-write when closed), -1 on failure.
    int open(int index, char const* user);
    void close(int index, char const* user);

private:
    CConnectionCtrl(CConnectionCtrl const&) = delete;
    CConnectionCtrl& operator=(CConnectionCtrl const&) = delete;

    struct SConnection
    {
        SConnection() : mutex(true, CZyMutex::NON_RECURSIVE), fd(-1) {}
        std::string path;
        CZyMutex mutex;
        int fd;
    };
    SConnection mConnections[2];
};
