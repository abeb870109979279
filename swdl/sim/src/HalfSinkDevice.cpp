// "half-sink PATH": a control node that takes only the first half of each
// write (rounded down) and logs what it took as "dev-w data=...": a driver
// that accepts part of a text.
#include <swdlsim/SwdlSimModels.hpp>

#include <devsim/BoardFile.hpp>
#include <devsim/Device.hpp>
#include <devsim/TransactionLog.hpp>

#include <memory>

namespace
{
class HalfSinkDevice : public devsim::Device
{
public:
    explicit HalfSinkDevice(std::string path) : devsim::Device("half-sink", std::move(path)) {}

    int write(plat_resmgr_context_t* ctp, plat_io_write_t* msg, devsim::OpenFile&) override
    {
        devsim::Bytes in;
        int const err = writeData(ctp, msg, in);
        if (err)
            return err;
        in.resize(in.size() / 2);
        log("dev-w", devsim::TransactionLog::bytes("data", in));
        PLAT_IO_SET_WRITE_NBYTES(ctp, in.size());
        return 0;
    }
};
} // namespace

namespace swdlsim
{
void registerHalfSink()
{
    static devsim::DeviceTypeRegistrar const reg(
        "half-sink", {},
        [](devsim::DeviceConfig const& c) { return std::unique_ptr<devsim::Device>(new HalfSinkDevice(c.path())); });
}
} // namespace swdlsim
