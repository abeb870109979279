// The multicore console as ConsoleXfer sees it: one console of the
// multicore device, "<base>/navi/<letter>". Each write is kept as one
// record; a read hands back the oldest record (nothing when none is left).
// Its own controls (set LETTER FIELD VALUE):
//   logger on|off  whether a logger takes the output (poll's POLLOUT);
//   eagain N       the next N writes answer EAGAIN;
//   failopen ERRNO opens fail with ERRNO (0: they work again).
#pragma once

#include <devsim/Device.hpp>

#include <deque>

namespace consolesim
{
class ConsoleDevice : public devsim::Device
{
public:
    ConsoleDevice(std::string const& base, char letter);

    std::string set(std::string const& field, std::string const& value) override;
    std::string status() override;

protected:
    int open(plat_resmgr_context_t* ctp, plat_io_open_t* msg) override;
    int read(plat_resmgr_context_t* ctp, plat_io_read_t* msg, devsim::OpenFile& file) override;
    int write(plat_resmgr_context_t* ctp, plat_io_write_t* msg, devsim::OpenFile& file) override;
    int notify(plat_resmgr_context_t* ctp, plat_io_notify_t* msg, devsim::OpenFile& file) override;
    void closing(plat_resmgr_context_t* ctp, devsim::OpenFile& file) override;

private:
    std::deque<devsim::Bytes> mRecords;
    bool mLogger = true;
    unsigned mEagain = 0;
    int mFailOpen = 0;
    unsigned long mWrites = 0;
    plat_iofunc_notify_t mNotify[3];
};
} // namespace consolesim
