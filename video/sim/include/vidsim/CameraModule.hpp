// The camera-module driver model: the driver path of a camera whose frames
// the module writes into the client's buffer of physical memory, lending
// them one at a time through three devctls. The host feeds it frames with
// its "camera" command:
//   camera push FILE         the file's bytes become the next frame
//   camera chunk OFF SIZE    the next lock answers this region as it stands
//   camera play PREFIX N FPS the files PREFIX.0 .. PREFIX.<N-1> as frames, in a
//                            loop at FPS frames a second (at most 8 wait)
//   camera stop              ends the play
//   camera hold on|off       holds SET_PHYSICAL_BUFFER unanswered until off (a
//                            driver slow to start), then takes it
// Logged kinds: "setbuf" (addr, size, one, count), "frame" (a frame written:
// offset, size), "lock", "unlock" (offset, size), "wait" (a lock held for a
// frame).
#pragma once

#include <devsim/Device.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace vidsim
{

class CameraModule : public devsim::Device
{
public:
    static const uint32_t kSetPhysicalBuffer = 0x80180501u;
    static const uint32_t kLockChunk = 0x40080502u;
    static const uint32_t kUnlockChunk = 0x80080503u;

    explicit CameraModule(std::string path);
    ~CameraModule() override;

    // The words of a "camera" command (mutex held): "" or why not.
    std::string control(const std::vector<std::string>& words);
    std::string status() override;

protected:
    int devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, devsim::OpenFile& file) override;
    int unblock(plat_resmgr_context_t* ctp, devsim::OpenFile& file) override;

private:
    struct Chunk
    {
        uint32_t offset, size;
    };
    void unmap();
    void stopPlay(); // mutex held; unlocks it while the player ends
    void play();
    // Answers the held lock when a frame is there.
    void deliver();
    // The next frame written into the buffer, or a raw chunk: false when none.
    bool nextChunk(Chunk& out);

    uint64_t m_addr = 0;
    uint32_t m_size = 0;
    uint8_t* m_map = nullptr;
    uint32_t m_writeAt = 0;
    std::deque<std::vector<uint8_t>> m_frames;
    std::deque<Chunk> m_raw;
    std::vector<Chunk> m_locked;
    int m_waiter = -1; // the rcvid of a held lock
    std::vector<std::vector<uint8_t>> m_clip;
    unsigned m_fps = 25;
    bool m_playing = false;
    std::condition_variable_any m_playCv;
    std::thread m_player;
    bool m_hold = false;
    struct HeldSet
    {
        int rcvid;
        uint64_t addr;
        uint32_t size;
    };
    std::vector<HeldSet> m_heldSets;
    // Takes the client's buffer: 0 or errno.
    int setBuffer(uint64_t addr, uint32_t size);
};

} // namespace vidsim
