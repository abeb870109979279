// What the NOR job tests share: the flash layout of the world's node, the
// driver devf-generic found on the search path as FlashAgent finds it,
// flash contents read and written through the served "/dev/fsN", fault
// rules on the driver's control node, and data objects at a target
// address.
#pragma once

#include <swdljobs/testkit/FlashAccess.hpp>
#include <swdljobs/testkit/HuJobsTest.hpp>
#include <swdljobs/testkit/NodePower.hpp>

#include <swdlsim/BootRom.hpp>

#include <devsim/test/Host.hpp>

#include <plat/fd.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

namespace nortest
{
typedef std::vector<unsigned char> tBytes;

// The areas of the fail-safe tests: A is rewritten, B its alternative.
constexpr tZyUInt32 kA = 0x40000;
constexpr tZyUInt32 kB = 0x0;
constexpr tZyUInt32 kSig = 0x20; // the signature's offset in an area

// A stream object at a target address; size, when given, is the byte size
// it announces whatever its content.
class CNorObject : public swdljobtest::TRecording<CZySWDLStreamData>
{
public:
    CNorObject(tBytes const& content, std::string const& tag, tZyUInt32 address, tZyUInt32 size)
        : swdljobtest::TRecording<CZySWDLStreamData>(
              nullptr, CZyString("nor"),
              swdljobtest::CRecordingStream::toBuffer(std::string(content.begin(), content.end())), address,
              CZyString(tag.c_str()), size),
          mSize(size)
    {
    }
    tZyUInt32 getByteSize() override { return mSize; }

private:
    tZyUInt32 mSize;
};

using swdljobtest::bootcheck;

class NorTest : public swdljobtest::HuJobsTest
{
protected:
    void SetUp() override
    {
        swdljobtest::HuJobsTest::SetUp();
        // FlashAgent finds the driver on its search path.
        std::string const bin = std::filesystem::path(plat::test::World::binary("devf-generic")).parent_path();
        char const* const path = getenv("PATH");
        setenv("PATH", (bin + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
    }
    // The driver's partitions: "device flash" lines of its board file.
    void layout(std::string const& lines)
    {
        std::string const dir = fsRoot() + "/etc/devsim";
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/nor.layout") << lines;
    }
    // Starts the driver as the test's own process (for fault rules before
    // the first job); false when it did not come up.
    bool startDriver()
    {
        mDriver = world().spawn("local", {"devf-generic", "-r"});
        return mDriver->expect("ready");
    }
    // A control line to the driver ("fault ...", "cut ...").
    std::string control(std::string const& line)
    {
        std::string answer = devsim::test::controlAsk("devf-generic", line);
        return answer.substr(0, answer.find('\n'));
    }
    std::string driverLog() { return devsim::test::logPath(world(), "local", "devf-generic"); }
    // The driver's log texts of one kind ("flash-erase", "flash-prog").
    std::vector<std::string> logged(std::string const& kind)
    {
        std::vector<std::string> out;
        for (std::string const& t : devsim::test::logTexts(driverLog()))
        {
            if (t.compare(0, kind.size() + 1, kind + " ") == 0)
            {
                out.push_back(t);
            }
        }
        return out;
    }
    static tBytes readFlash(std::string const& device, tZyUInt32 address, size_t n)
    {
        return swdljobtest::readFlash(device, address, n);
    }
    // Programs bytes (clears bits only) through the driver.
    static bool writeFlash(std::string const& device, tZyUInt32 address, tBytes const& bytes)
    {
        return swdljobtest::writeFlash(device, address, bytes);
    }
    static tBytes pattern(size_t n, unsigned seed)
    {
        return swdlsim::makeTestImage(static_cast<uint32_t>(n), seed, 0, {});
    }
    static tBytes ff(size_t n) { return tBytes(n, 0xFF); }
    CNorObject* nor(tBytes const& content, swdljobtest::tParams const& params, tZyUInt32 address, long size = -1)
    {
        std::string tag;
        for (auto const& p : params)
        {
            if (p.first == "Tag" && tag.empty())
            {
                tag = p.second;
            }
        }
        CNorObject* const o = keep(new CNorObject(
            content, tag, address, size < 0 ? static_cast<tZyUInt32>(content.size()) : static_cast<tZyUInt32>(size)));
        o->setParams(params);
        return o;
    }
    // The result of the job the factory makes of name for o.
    int runJob(CNorObject* o, std::string const& name, int timeoutMs)
    {
        post(o, name);
        return result(o, timeoutMs);
    }
    std::string shm() { return world().nodeDir("local") + "/shm"; }

    std::unique_ptr<plat::test::Process> mDriver;
};
} // namespace nortest
