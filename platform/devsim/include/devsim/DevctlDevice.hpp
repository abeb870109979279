// A table of devctl codes answered from byte templates whose fields a test
// or model sets; what clients send is recorded. Unknown codes get ENOTTY.
#pragma once

#include <devsim/Device.hpp>

#include <map>
#include <vector>

namespace devsim
{

class DevctlDevice : public Device
{
public:
    explicit DevctlDevice(std::string path);

    // The answer of dcmd: its data (bounded by the client's size) and ret_val.
    void answer(uint32_t dcmd, const Bytes& templ, int ret = 0);
    // Sets bytes of a template from offset (the template grows as needed).
    bool setField(uint32_t dcmd, size_t offset, const Bytes& bytes);
    // What clients sent with dcmd, oldest first.
    std::vector<Bytes> received(uint32_t dcmd) const;

    // set DEVICE XXXXXXXX[.OFFSET] HEX | set DEVICE XXXXXXXX.ret N
    std::string set(const std::string& field, const std::string& value) override;
    std::string status() override;

protected:
    int devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, OpenFile& file) override;

private:
    struct Entry
    {
        Bytes templ;
        int ret = 0;
        std::vector<Bytes> received;
    };
    std::map<uint32_t, Entry> m_table;
};

} // namespace devsim
