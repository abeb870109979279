// A one-bit line ("/dev/sysregs/NAME"): a one-byte write sets the line to
// its low bit, a one-byte read returns the level. A line the model drives
// (busy, handshake) refuses client writes with EPERM. Subscribers see every
// level change with its CLOCK_MONOTONIC time.
#pragma once

#include <devsim/Device.hpp>

#include <cstdint>
#include <functional>
#include <map>

namespace devsim
{

class Line : public Device
{
public:
    // Called with the line's lock held: record, do not call back into the line.
    using Subscriber = std::function<void(int level, int64_t ns)>;

    Line(const std::string& name, bool modelDriven = false, int initial = 0);
    static std::string pathOf(const std::string& name) { return "/dev/sysregs/" + name; }

    int level() const;
    bool modelDriven() const { return m_model; }
    // The model (or the control command "line NAME 0|1") sets the level.
    void setLevel(int level);
    int subscribe(Subscriber fn); // an id for unsubscribe
    void unsubscribe(int id);

    std::string set(const std::string& field, const std::string& value) override;
    std::string status() override;

protected:
    void reset() override;
    int read(plat_resmgr_context_t* ctp, plat_io_read_t* msg, OpenFile& file) override;
    int write(plat_resmgr_context_t* ctp, plat_io_write_t* msg, OpenFile& file) override;

private:
    void change(int level, const char* kind); // with the lock held

    bool m_model;
    int m_initial;
    int m_level;
    int m_nextId = 1;
    std::map<int, Subscriber> m_subscribers;
};

} // namespace devsim
