// The platform's media-content detector beside the launcher model: one
// device "/dev/mcd/<rule>" per rule of a rule file ("NAME PATTERN" a line,
// the pattern matched against the names at the root of a medium) and
// "/dev/mcd/MMEMediumEjected". A rule device holds the mount path of the
// latest inserted medium that matches (cleared when that one is removed),
// the eject device the mount path of the latest removed medium. A read at
// offset 0 returns the content (never blocks); each change makes the device
// readable for every open until that open reads it.
#pragma once

#include <mediasim/MediaSlot.hpp>

#include <devsim/Board.hpp>
#include <devsim/Device.hpp>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace mediasim
{

class ContentRule : public devsim::Device
{
public:
    static constexpr const char* kDir = "/dev/mcd/";
    static constexpr const char* kEjected = "MMEMediumEjected";

    ContentRule(const std::string& name, const std::string& pattern);

    const std::string& pattern() const { return m_pattern; }
    // Called with the device's lock held.
    const std::string& contentLocked() const { return m_content; }
    void setContentLocked(const std::string& content);
    // fail-read ERRNO: every read fails with it (0 clears).
    void failReadLocked(int err) { m_readError = err; }

    // Called with the device's lock held (as the board does).
    std::string status() override;

protected:
    int read(plat_resmgr_context_t* ctp, plat_io_read_t* msg, devsim::OpenFile& file) override;
    int notify(plat_resmgr_context_t* ctp, plat_io_notify_t* msg, devsim::OpenFile& file) override;
    int lseek(plat_resmgr_context_t* ctp, plat_io_lseek_t* msg, devsim::OpenFile& file) override;
    void closing(plat_resmgr_context_t* ctp, devsim::OpenFile& file) override;
    void closed(devsim::OpenFile& file) override;

private:
    struct Seen;
    Seen& seen(devsim::OpenFile& file);

    std::string m_pattern;
    std::string m_content;
    unsigned long m_generation = 0;
    int m_readError = 0;
    std::set<Seen*> m_opens;
};

// The names at the root of an image of type fs (vfat through mdir, ext2/3/4
// through debugfs); empty when they cannot be listed.
std::vector<std::string> rootNames(const std::string& image, const std::string& fs);

// Reads the rule file (throws devsim::ConfigError with the line on a bad
// one), adds the devices to board, watches slot's media and adds the
// commands gone RULE, back RULE and fail-read RULE ERRNO|off.
void addContentDetector(devsim::Board& board, MediaSlot& slot, const std::string& ruleFile);

} // namespace mediasim
