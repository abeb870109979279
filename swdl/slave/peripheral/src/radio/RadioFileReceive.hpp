#ifndef SWDLPERIPH_SRC_RADIO_RADIOFILERECEIVE_HPP
#define SWDLPERIPH_SRC_RADIO_RADIOFILERECEIVE_HPP

// The two firmware receive classes differ only in file and class name: one
// implementation, given the class's description.
#include "../common/PeriphTrace.hpp"

#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>

#include <atomic>

class CZySWDLJobBase;

struct SRadioReceiveClass
{
    explicit SRadioReceiveClass(char const* scope, char const* className, char const* fileName);
    char const* className;
    char const* fileName;
    // The leftover file was removed in this update run.
    std::atomic<bool> removed;
    CZyTraceScopeDef ctor;
    CZyTraceScopeDef dtor;
    CZyTraceScopeDef execute;
    CZyTraceScopeDef worker;
    CZyTraceScopeDef adjust;
    CZyTraceScopeDef name;
};

namespace RadioFileReceive
{
bool getFWFileName(SRadioReceiveClass& cls, CZyString& path);
bool adjustTempFWFile(SRadioReceiveClass& cls);
void endOfRun(SRadioReceiveClass& cls);
// The whole reception; ends the job with finish.
void execute(SRadioReceiveClass& cls, CZySWDLJobBase& job);
} // namespace RadioFileReceive

#endif
