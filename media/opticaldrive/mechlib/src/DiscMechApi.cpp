// The API of libdiscmech: the handle, the configuration, the forwarding
// functions, the library's own poll thread and the callback dispatch.
#include <discmech/discmech.h>

#include "AtapiCtrl.h"
#include "DiscMechLog.h"

#include <plat/neutrino.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <semaphore.h>

// Offers the library's API on one handle that holds a slot for each back end. discmech_init runs
// the inits of this table with the row index choosing the slot in h->iface, while active() uses
// opmode as that index, so the row order must match the mode numbers. Calls then go to the active
// back end's function pointers, from the caller's thread or from the poll thread. Back ends report
// through discmech_cb_notify, which stores the value in h->reported and runs the user's callback.
// discmech_shutdown ends the poll thread before it closes the back ends, since a poll may still be
// using them.
extern "C" const discmech_iface_entry_t interfaces[DISCMECH_INTERFACES] = {
    {DISCMECH_OPMODE_RAWATAPI, rawatapictrl_init},
    {DISCMECH_OPMODE_CAM, camctrl_init},
    {DISCMECH_OPMODE_NONE, nullptr},
};

namespace
{
const int kPulseTick = 1;
const int kPulseStop = 2;
// 500,000,000 ns, half a second. tv_nsec must stay below 1,000,000,000, so a period of a second or
// more would need tv_sec too.
const long kPollPeriodNs = 500L * 1000 * 1000;

// The poll thread reads the mode and the slots while callers may change
// them, so both are read and written whole.
discmech_interface_t* active(discmech_handle_t* h)
{
    uint32_t const mode = __atomic_load_n(&h->opmode, __ATOMIC_ACQUIRE);
    // opmode is stored without a range check, so an unknown mode ends here as null: the forwarding
    // functions answer it with DISCMECH_ERR_NOT_SUPPORTED and the poll loop skips the tick.
    return mode < DISCMECH_INTERFACES ? &h->iface[mode] : nullptr;
}

// Lives on the stack of startPollThread, which waits on ready; the new thread may use it only
// until it posts.
struct PollStart
{
    discmech_handle_t* handle;
    sem_t ready;
};

// The poll loop: a pulse of code 1 from a 500 ms timer polls the active
// interface; code 2 (from discmech_shutdown) ends the loop.
void* pollLoop(void* arg)
{
    auto* start = static_cast<PollStart*>(arg);
    discmech_handle_t* h = start->handle;
    plat_thread_set_name(plat_thread_self(), "discmech_poll");
    int const chid = plat_channel_create(PLAT_NTO_CHF_PRIVATE);
    // A connection to the thread's own channel, over which both the timer and stopPollThread send
    // their pulses.
    int const coid = chid < 0 ? -1 : plat_connect_attach(PLAT_ND_LOCAL_NODE, 0, chid, PLAT_NTO_SIDE_CHANNEL, 0);
    int timer = -1;
    if (coid >= 0)
    {
        int prio = 10;
        plat_thread_get_priority(plat_thread_self(), &prio);
        struct plat_sigevent ev;
        PLAT_SIGEV_PULSE_INIT(&ev, coid, prio, kPulseTick, 0);
        timer = plat_timer_create(CLOCK_MONOTONIC, &ev);
        if (timer >= 0)
        {
            h->poll_time.it_value.tv_sec = 0;
            h->poll_time.it_value.tv_nsec = kPollPeriodNs;
            // An interval equal to the first delay makes the timer repeat: ticks fall due at 500
            // ms, 1000 ms, 1500 ms and so on.
            h->poll_time.it_interval = h->poll_time.it_value;
            if (plat_timer_settime(timer, 0, &h->poll_time, nullptr) != 0)
            {
                plat_timer_delete(timer);
                // -1 means no polling: the loop below is skipped and the thread cleans up and
                // ends, though startPollThread still reports success.
                timer = -1;
            }
        }
    }
    h->poll_chid = chid;
    h->poll_timer = timer;
    // Stays -1 without a timer, so stopPollThread sends no pulse to a thread that is ending by
    // itself. The fields are set before the post, so the creator finds them filled once its wait
    // returns.
    h->poll_coid = timer >= 0 ? coid : -1;
    sem_post(&start->ready); // start is gone from here on
    while (timer >= 0)
    {
        union
        {
            struct plat_pulse pulse;
            uint8_t bytes[128];
        } msg;
        int const rcvid = plat_msg_receive(chid, &msg, sizeof msg, nullptr);
        if (rcvid < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        // Zero means a pulse; a positive id is a message whose sender stays blocked until it is
        // answered, so it gets an error reply.
        if (rcvid != 0)
        {
            plat_msg_error(rcvid, ENOSYS);
            continue;
        }
        if (msg.pulse.code == kPulseStop)
            break;
        if (msg.pulse.code != kPulseTick)
            continue;
        // Looked up anew at each tick, so a mode changed by discmech_config takes effect at the
        // next poll.
        discmech_interface_t* iface = active(h);
        auto poll = iface ? __atomic_load_n(&iface->ops.poll, __ATOMIC_ACQUIRE) : nullptr;
        if (poll)
            poll(iface, &h->reported);
    }
    // Taken down in the reverse order of creation, because the timer fires into the connection and
    // the connection leads to the channel.
    if (timer >= 0)
        plat_timer_delete(timer);
    if (coid >= 0)
        plat_connect_detach(coid);
    if (chid >= 0)
        plat_channel_destroy(chid);
    return nullptr;
}

int startPollThread(discmech_handle_t* h)
{
    PollStart start{h, {}};
    sem_init(&start.ready, 0, 0);
    // pthread_create returns its error number instead of setting errno, so err can go straight to
    // the caller.
    int const err = pthread_create(&h->poll_tid, nullptr, pollLoop, &start);
    if (err == 0)
    {
        // A wait broken by a signal is taken up again: returning early would destroy start while
        // the thread still uses it.
        while (sem_wait(&start.ready) != 0 && errno == EINTR)
        {
        }
        // Set even when the thread got no timer and has already ended, because it still has to be
        // joined.
        h->poll_running = 1;
    }
    sem_destroy(&start.ready);
    return err;
}

// Sends the stop pulse and joins, so a poll under way finishes first and none follows. It must not
// run on the poll thread itself, for instance through discmech_shutdown in a callback, as a thread
// cannot join itself.
void stopPollThread(discmech_handle_t* h)
{
    if (!h->poll_running)
        return;
    if (h->poll_coid >= 0)
        plat_msg_send_pulse(h->poll_coid, 10, kPulseStop, 0);
    pthread_join(h->poll_tid, nullptr);
    h->poll_running = 0;
}

void resetReported(discmech_reported_state_t* r)
{
    std::memset(r, 0, sizeof *r);
    // -1 marks a state as not reported yet, so that a first report of 0 can be told from it.
    r->mechanical_status = -1;
    r->disc_status = -1;
    r->door_status = -1;
    r->error_code = -1;
    r->disc.medium = uint32_t(-1);
    r->temperature.status = -1;
    // -1 could be a real reading, so the lowest integer marks the missing temperature.
    r->temperature.current = INT32_MIN;
}
} // namespace

// Mode 0 writes the handle from c, 1 reads the handle into c and 2 does both in that order; other
// modes change nothing and still return 0. In mode 2 with only DISCMECH_CFG_OPMODE in valid_mask,
// the new mode is stored and c then receives the handle's existing poll settings as well.
extern "C" int discmech_config(discmech_handle_t* h, int mode, discmech_config_t* c)
{
    if (!h || !c)
        return DISCMECH_ERR_INVALID_ARG;
    if (mode == 0 || mode == 2)
    {
        // Taken over without a mask bit, so a caller that writes one setting must fill in this one
        // too.
        h->cam_device = c->cam_device;
        if (c->valid_mask & DISCMECH_CFG_RESERVED)
            h->reserved = c->reserved;
        // The release pairs with the acquire in active(), since the poll thread may be reading the
        // mode.
        if (c->valid_mask & DISCMECH_CFG_OPMODE)
            __atomic_store_n(&h->opmode, c->opmode, __ATOMIC_RELEASE);
        // Counts only during discmech_init, which alone starts the thread; on a live handle this
        // changes just the stored value.
        if (c->valid_mask & DISCMECH_CFG_POLL_THREAD)
            h->poll_thread = c->poll_thread;
        if (c->valid_mask & DISCMECH_CFG_POLL_PERIOD)
            h->poll_period_ms = c->poll_period_ms;
        if (c->valid_mask & DISCMECH_CFG_DEBUG)
        {
            h->debug_flags = c->debug_flags;
            h->api_trace = c->debug_flags & DISCMECH_DEBUG_API;
        }
    }
    if (mode == 1 || mode == 2)
    {
        c->cam_device = h->cam_device;
        c->reserved = h->reserved;
        c->opmode = h->opmode;
        c->poll_thread = h->poll_thread;
        c->poll_period_ms = h->poll_period_ms;
    }
    return 0;
}

// Variants of other versions are built from these sources for the loader's tests.
#ifndef DISCMECH_VERSION_MAJOR
#define DISCMECH_VERSION_MAJOR 2
#define DISCMECH_VERSION_MINOR 14
#endif

extern "C" int discmech_init(discmech_handle_t** out, const discmech_config_t* config,
                             const discmech_callbacks_t* callbacks)
{
    auto* h = static_cast<discmech_handle_t*>(std::calloc(1, sizeof(discmech_handle_t)));
    if (!h)
        return ENOMEM;
    h->version.major = DISCMECH_VERSION_MAJOR;
    h->version.minor = DISCMECH_VERSION_MINOR;
    std::strcpy(h->version.build_date, "2016/01/28");
    std::strcpy(h->version.build_time, "13:00:00");
    // The defaults come before the configuration, which then replaces those its valid_mask names.
    h->opmode = DISCMECH_OPMODE_RAWATAPI;
    h->poll_thread = 1;
    h->poll_period_ms = 500;
    h->reserved = 1;
    h->poll_chid = -1;
    h->poll_timer = -1;
    h->poll_coid = -1;
    resetReported(&h->reported);
    if (config)
    {
        // discmech_config can also write to its argument and so takes it non-const; the caller's
        // const structure is copied first.
        discmech_config_t copy = *config;
        discmech_config(h, 0, &copy);
    }
    // Copied, so the caller's structure need not outlive this call. Without callbacks the pointers
    // stay null and discmech_cb_notify stores nothing.
    if (callbacks)
        std::memcpy(&h->callbacks, callbacks, sizeof h->callbacks);
    for (int i = 0; i < DISCMECH_INTERFACES; ++i)
    {
        if (!interfaces[i].init)
            continue;
        // Back ends are set up whichever mode is active, so discmech_config can switch between
        // them later without opening a device.
        int const rc = interfaces[i].init(h, &h->iface[i], config);
        // A back end may ask to be skipped; another error gives up the whole handle. The clean-up
        // includes index i itself, because camctrl_init leaves its data in place when an open
        // fails.
        if (rc != 0 && rc != DISCMECH_ERR_SKIP_INTERFACE)
        {
            // The handle is not handed out: what the back ends took goes back.
            for (int j = 0; j <= i; ++j)
                if (h->iface[j].ops.shutdown)
                    h->iface[j].ops.shutdown(&h->iface[j]);
            std::free(h);
            return rc;
        }
    }
    // Started last, because the thread may poll the interfaces as soon as it runs.
    if (h->poll_thread)
    {
        int const err = startPollThread(h);
        if (err != 0)
        {
            if (h->api_trace)
                DM_LOG(":: error creating thread (%d)", err);
            for (auto& iface : h->iface)
                if (iface.ops.shutdown)
                    iface.ops.shutdown(&iface);
            std::free(h);
            return err;
        }
    }
    if (out)
        *out = h;
    return 0;
}

extern "C" int discmech_shutdown(discmech_handle_t* h)
{
    if (!h)
        return DISCMECH_ERR_INVALID_ARG;
    // Must come first: after the join no poll can reach an interface that is being closed or the
    // handle that is freed below.
    stopPollThread(h);
    int result = 0;
    for (int i = 0; i < DISCMECH_INTERFACES; ++i)
    {
        discmech_interface_t* iface = &h->iface[i];
        if (!iface->ops.shutdown)
            continue;
        int const rc = iface->ops.shutdown(iface);
        if (rc != 0)
        {
            if (h->api_trace)
                DM_LOG(":: failure of interface shutdown, opmode(%d)...", i);
            // A failure does not keep the other interfaces from shutting down, and the last one
            // wins: results 5 and then 7 return 7.
            result = rc;
        }
    }
    // Freed even after a failure, so the handle is invalid whatever is returned.
    std::free(h);
    return result;
}

extern "C" int discmech_get_version_info(discmech_handle_t* h, discmech_version_info_t* info)
{
    if (!h || !info)
        return DISCMECH_ERR_INVALID_ARG;
    *info = h->version;
    return 0;
}

// A forwarding function: the active interface's slot, or -1001.
#define DISCMECH_FORWARD(slot, ...)                                                                                    \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!h)                                                                                                        \
            return DISCMECH_ERR_INVALID_ARG;                                                                           \
        if (h->api_trace)                                                                                              \
            DM_LOG(":: call");                                                                                         \
        discmech_interface_t* iface = active(h);                                                                       \
        if (iface && iface->ops.slot)                                                                                  \
            return iface->ops.slot(iface, ##__VA_ARGS__);                                                              \
        if (h->api_trace)                                                                                              \
            DM_LOG(":: function is not supported...");                                                                 \
        return DISCMECH_ERR_NOT_SUPPORTED;                                                                             \
    } while (0)

extern "C" int discmech_get_drive_info(discmech_handle_t* h, discmech_drive_info_t* info)
{
    // Written out instead of using DISCMECH_FORWARD because info is checked here too; unlike the
    // forwarded calls, it logs nothing under api_trace.
    if (!h || !info)
        return DISCMECH_ERR_INVALID_ARG;
    discmech_interface_t* iface = active(h);
    if (iface && iface->ops.driveinfo)
        return iface->ops.driveinfo(iface, info);
    return DISCMECH_ERR_NOT_SUPPORTED;
}

extern "C" int discmech_poll_drive(discmech_handle_t* h)
{
    // Runs one poll on the caller's thread, with the same reported record that the poll thread
    // passes.
    DISCMECH_FORWARD(poll, &h->reported);
}

extern "C" int discmech_driveaccess_get(discmech_handle_t* h, int* access)
{
    DISCMECH_FORWARD(driveaccess_get, access);
}

extern "C" int discmech_driveaccess_set(discmech_handle_t* h, int access)
{
    DISCMECH_FORWARD(driveaccess_set, access);
}

extern "C" int discmech_drivespeed_get(discmech_handle_t* h, uint32_t medium, uint32_t* mode)
{
    DISCMECH_FORWARD(drivespeed_get, medium, mode);
}

extern "C" int discmech_drivespeed_set(discmech_handle_t* h, uint32_t medium, const uint32_t* mode)
{
    DISCMECH_FORWARD(drivespeed_set, medium, mode);
}

extern "C" int discmech_eject(discmech_handle_t* h)
{
    DISCMECH_FORWARD(eject);
}

extern "C" int discmech_stop(discmech_handle_t* h)
{
    DISCMECH_FORWARD(stop);
}

extern "C" int discmech_start(discmech_handle_t* h)
{
    DISCMECH_FORWARD(start);
}

extern "C" int discmech_retract(discmech_handle_t* h)
{
    DISCMECH_FORWARD(retract);
}

extern "C" int discmech_load(discmech_handle_t* h)
{
    // camctrl_init leaves this slot null, so with the CAM interface active the answer is
    // DISCMECH_ERR_NOT_SUPPORTED, while discmech_retract does reach the drive there, with
    // PLAT_DCMD_CAM_LOAD_MEDIA.
    DISCMECH_FORWARD(load);
}

extern "C" int discmech_close_door(discmech_handle_t* h)
{
    DISCMECH_FORWARD(close_door);
}

extern "C" int discmech_init_mechanism(discmech_handle_t* h)
{
    DISCMECH_FORWARD(init_mechanism);
}

extern "C" int discmech_select_slot(discmech_handle_t* h, uint8_t slot)
{
    DISCMECH_FORWARD(select_slot, slot);
}

extern "C" int discmech_eject_slot(discmech_handle_t* h, uint8_t slot)
{
    DISCMECH_FORWARD(eject_slot, slot);
}

extern "C" int discmech_get_laserontime_info(discmech_handle_t* h, discmech_laserontime_info_t* info)
{
    if (!h || !info)
        return DISCMECH_ERR_INVALID_ARG;
    // Three bytes from the second element on are cleared in both fields before the call, so they
    // hold zero even where the back end leaves them alone or has no such function.
    std::memset(info->bd_high + 1, 0, 3);
    std::memset(info->bd_low + 1, 0, 3);
    DISCMECH_FORWARD(laserontime, info);
}

namespace
{
void logEvent(uint32_t event, int v)
{
    // Makes the lines appear under the API function's name rather than this helper's.
    const char* const name = "discmech_cb_notify";
    switch (event)
    {
    case DISCMECH_CB_STATUS_MECHANICAL:
        DM_LOG_AS(name, ":: callback 'DISCMECH_CB_STATUS_MECHANICAL' received:mech_stat:%d", v);
        break;
    case DISCMECH_CB_STATUS_DOOR:
        DM_LOG_AS(name, ":: callback 'DISCMECH_CB_STATUS_DOOR' received:door:%d", v);
        break;
    case DISCMECH_CB_STATUS_DISC:
        DM_LOG_AS(name, ":: callback 'DISCMECH_CB_STATUS_DISC' received:disc_status:%d", v);
        break;
    case DISCMECH_CB_INFO_SLOT:
        DM_LOG_AS(name, ":: callback 'DISCMECH_CB_INFO_SLOT' received:curr_slot:%d", v);
        break;
    case DISCMECH_CB_INFO_DISC:
        DM_LOG_AS(name, ":: callback 'DISCMECH_CB_INFO_DISC' received:disc_type:%d", v);
        break;
    case DISCMECH_CB_INFO_DRIVE:
        DM_LOG_AS(name, ":: callback 'DISCMECH_CB_INFO_DRIVE' received:drive_type:%d", v);
        break;
    case DISCMECH_CB_INFO_TEMPERATURE:
        DM_LOG_AS(name, ":: callback 'DISCMECH_CB_INFO_TEMPERATURE' received:temp_state:%d", v);
        break;
    case DISCMECH_CB_ERROR_CODE:
        DM_LOG_AS(name, ":: callback 'DISCMECH_CB_ERROR_CODE' received:error_code:%d", v);
        break;
    default:
        break;
    }
}
} // namespace

// Runs the user's callback on the calling thread and returns its result, so a slow callback holds
// up the back end. What value means depends on the event: the number itself for status and error
// events, a pointer to a record for info events.
extern "C" int discmech_cb_notify(discmech_interface_t* iface, uint32_t event, uintptr_t value)
{
    if (!iface || !iface->handle)
        return DISCMECH_ERR_INVALID_ARG;
    discmech_handle_t* h = iface->handle;
    discmech_reported_state_t* r = &h->reported;
    const discmech_callbacks_t& cb = h->callbacks;
    const void* rec = reinterpret_cast<const void*>(value);
    int result = 0;
    bool called = false;
    int logged = 0; // the value the event's line shows
    // Without a callback the stored state stays as it was. With one, the slot is written first, so
    // the callback already finds the new state in the handle. Only the low 32 bits count:
    // 0xFFFFFFFF is stored as -1 and reaches the callback as 0xFFFFFFFF.
    auto status = [&](discmech_status_cb_t fn, int32_t* slot)
    {
        if (!fn)
            return;
        *slot = int32_t(uint32_t(value));
        logged = *slot;
        result = fn(h, uint32_t(value));
        called = true;
    };
    switch (event)
    {
    case DISCMECH_CB_STATUS_MECHANICAL:
        status(cb.mechanical_status, &r->mechanical_status);
        break;
    case DISCMECH_CB_STATUS_DOOR:
        status(cb.door_status, &r->door_status);
        break;
    case DISCMECH_CB_STATUS_DISC:
        status(cb.disc_status, &r->disc_status);
        break;
    case DISCMECH_CB_ERROR_CODE:
        status(cb.error_code, &r->error_code);
        break;
    case DISCMECH_CB_INFO_SLOT:
        // A null record is dropped like an event without a callback, and the call returns 0.
        if (rec && cb.slot_info)
        {
            // The callback gets the handle's copy, so the back end's record need not outlive this
            // call; the copy holds until the next event of its kind overwrites it.
            std::memcpy(&r->slot, rec, sizeof r->slot);
            logged = r->slot.current_slot;
            result = cb.slot_info(h, &r->slot);
            called = true;
        }
        break;
    case DISCMECH_CB_INFO_DISC:
        if (rec && cb.disc_info)
        {
            std::memcpy(&r->disc, rec, sizeof r->disc);
            logged = int(r->disc.medium);
            result = cb.disc_info(h, &r->disc);
            called = true;
        }
        break;
    case DISCMECH_CB_INFO_DRIVE:
        if (rec && cb.drive_info)
        {
            std::memcpy(&r->drive, rec, sizeof r->drive);
            logged = int(r->drive.drive_type);
            result = cb.drive_info(h, &r->drive);
            called = true;
        }
        break;
    case DISCMECH_CB_INFO_TEMPERATURE:
        if (rec && cb.temperature_info)
        {
            std::memcpy(&r->temperature, rec, sizeof r->temperature);
            logged = r->temperature.status;
            result = cb.temperature_info(h, &r->temperature);
            called = true;
        }
        break;
    default:
        break;
    }
    // Only the low byte counts as the level: 0x103 gives 3 and logs, 0x102 gives 2 and stays
    // silent.
    if ((iface->debug_level & 0xFFu) > 2)
    {
        if (called)
            logEvent(event, logged);
        // Logged for unknown or undelivered events too, whereas logEvent's line appears only after
        // a callback has run.
        DM_LOG(":: callback for event (%d) received", int(event));
    }
    // An event nobody listens to is no error, so 0 can mean either that or a callback that
    // returned 0.
    return called ? result : 0;
}
