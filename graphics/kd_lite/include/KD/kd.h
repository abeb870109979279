/* The small OpenKODE library on screen windows: windows with size,
 * visibility and caption, their realisation as screen windows, an event wait
 * and the error code. */
#ifndef KD_KD_H
#define KD_KD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    typedef int32_t KDint;
    typedef int32_t KDint32;
    typedef int64_t KDint64;
    typedef uint64_t KDust;
    typedef char KDchar;
    typedef int32_t KDboolean;
    typedef void* EGLNativeWindowType_kd;

    typedef struct KDWindow KDWindow;

    typedef struct KDEvent
    {
        KDust timestamp;
        KDint32 type;
        void* userptr;
        union
        {
            KDint32 padding[5];
        } data;
    } KDEvent;

    enum
    {
        KD_WINDOWPROPERTY_SIZE = 66,
        KD_WINDOWPROPERTY_VISIBILITY = 67,
        KD_WINDOWPROPERTY_FOCUS = 68,
        KD_WINDOWPROPERTY_CAPTION = 69,
    };
    enum
    {
        KD_EVENT_QUIT = 43,
    };
    // Error codes of kdGetError. Calls answer 0 for success and -1 with the
    // error code set for failure.
    enum
    {
        KD_ETIMEDOUT = 5,
        KD_EINVAL = 17,
        KD_EIO = 18,
        KD_ENOMEM = 25,
    };

    KDWindow* kdCreateWindow(void* display, void* config, void* eventuserptr);
    KDint kdDestroyWindow(KDWindow* window);
    KDint kdSetWindowPropertyiv(KDWindow* window, KDint pname, const KDint32* param);
    KDint kdSetWindowPropertybv(KDWindow* window, KDint pname, const KDboolean* param);
    KDint kdSetWindowPropertycv(KDWindow* window, KDint pname, const KDchar* param);
    KDint kdGetWindowPropertyiv(KDWindow* window, KDint pname, KDint32* param);
    KDint kdGetWindowPropertybv(KDWindow* window, KDint pname, KDboolean* param);
    KDint kdGetWindowPropertycv(KDWindow* window, KDint pname, KDchar* param, KDint* size);
    KDint kdRealizeWindow(KDWindow* window, void** nativewindow);
    const KDEvent* kdWaitEvent(KDust timeout);
    KDint kdGetError(void);
    void kdSetError(KDint error);
    void kdExit(KDint status) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif
#endif
