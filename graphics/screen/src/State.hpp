// The screen state of a node: one shared-memory object that every client
// library maps, guarded by one process-shared robust lock.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

namespace screenstate
{

constexpr uint32_t kMagic = 0x53435231; // "SCR1"
constexpr int kMaxDisplays = 8;
constexpr int kMaxWindows = 64;
constexpr int kMaxBuffers = 512;
constexpr int kMaxSurfaces = 64;
constexpr int kMaxWindowBuffers = 20;
constexpr int kTextLen = 64;
constexpr int kDefaultWidth = 800;
constexpr int kDefaultHeight = 480;

struct Rect
{
    int32_t x, y, w, h;
};

struct DisplayRec
{
    int32_t width;
    int32_t height;
    uint64_t fbPhys; // RGBA, width * 4 bytes per row
    uint64_t fbSize;
    uint64_t composed; // compositions so far
    uint64_t posts;    // posts of its windows so far
};

struct BufferRec
{
    uint32_t used;
    uint32_t refs; // windows that hold it
    uint64_t phys;
    uint64_t size;
    int32_t width, height, stride, format;
    int32_t planar[3];
    int32_t interlaced;
};

struct WindowRec
{
    uint32_t used;
    int32_t pid;
    uint64_t number; // "win-N"; also the creation order
    int32_t type;
    int32_t display;
    char id[kTextLen];
    char cls[kTextLen];
    int32_t format, usage;
    int32_t size[2];
    uint32_t sizeSet;
    int32_t position[2];
    int32_t bufferSize[2];
    int32_t sourcePos[2];
    int32_t sourceSize[2]; // 0 x 0: the whole buffer
    int32_t visible, transparency, pipeline, zorder, brightness;
    int32_t bufferCount;
    int32_t buffers[kMaxWindowBuffers];
    int32_t front; // buffer slot, -1 before the first post
    uint64_t posts;
    uint64_t shareOf; // 1 + number of the window whose buffers it shares, 0 when none
};

// What the layer manager committed for a surface (a window whose id string
// is the surface's number).
struct SurfaceRec
{
    uint32_t used;
    uint32_t id;
    uint32_t destSet, srcSet, visSet;
    Rect dest, src;
    int32_t visible;
};

struct State
{
    uint32_t magic;
    uint32_t size;
    pthread_mutex_t lock;
    // Raised at every composition and woken as a shared futex: a waiter
    // killed in its wait leaves nothing behind (a process-shared condition
    // variable kept its broadcasts waiting for such a waiter, under the lock).
    uint32_t changed;
    uint64_t nextWindow;
    uint64_t posts;
    int32_t displayCount;
    DisplayRec displays[kMaxDisplays];
    WindowRec windows[kMaxWindows];
    BufferRec buffers[kMaxBuffers];
    SurfaceRec surfaces[kMaxSurfaces];
};

// The state of this process's node, made on first use; null (errno set) when
// it cannot be.
State* state();

// Wakes the waiters of the next composition (called under the lock).
void announceChange(State* s);

// Holds the state's lock; a holder that died is taken over.
class Locked
{
public:
    explicit Locked(State* s);
    ~Locked();
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    // Waits for the next composition, up to the monotonic deadline; false
    // when it passed.
    bool waitUntil(const struct timespec& deadline);
    // Waits for the next composition without a bound.
    void wait();

private:
    bool waitChange(const struct timespec* deadline);
    State* m_state;
};

// Maps len bytes of the node's physical memory for reading and writing.
void* mapPhys(uint64_t phys, size_t len);
void unmapPhys(void* p, size_t len);

int bytesPerPixel(int format);
bool knownFormat(int format);

// Under the lock: drops the windows of processes that have ended; bit d of
// the result is set when display d showed one.
uint32_t dropDeadWindows(State* s);
// Under the lock: composes the displays of the bits.
void composeAll(State* s, uint32_t displays);
// Under the lock: releases a window's hold of its buffers; the last holder
// returns a buffer's memory.
void releaseBuffers(State* s, WindowRec& w);
// Under the lock: draws display d afresh and wakes the waiters.
void compose(State* s, int d);

// The buffer's pixels (p, its mapping) as RGBA, width * 4 bytes per row.
void toRgba(const BufferRec& b, const uint8_t* p, std::vector<uint8_t>& out);

// The window's tree file ("/dev/screen/PID/win-N/win-N" of the world), one
// "name = value" line per property; written whole on every change.
void writeTreeFile(const WindowRec& w);
void removeTreeFile(const WindowRec& w);

// The node's own directory of the world (empty without a world).
std::string nodeDir();

} // namespace screenstate
