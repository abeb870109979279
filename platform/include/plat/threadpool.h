/* Thread pools: a set of threads that each block in block_func, run
 * handler_func for what they received, and block again. The pool keeps
 * between lo_water and hi_water threads blocked: when fewer than lo_water
 * are blocked it creates increment more (never more than maximum in all),
 * and a thread whose handler returns while hi_water or more are blocked
 * ends. The contexts each thread works with come from context_alloc and go
 * back through context_free when the thread ends. Mirrors the microkernel's
 * thread_pool_* calls; the typical block/handler pair is the dispatch
 * layer's (plat/dispatch.h). */
#ifndef PLAT_THREADPOOL_H
#define PLAT_THREADPOOL_H
#include <pthread.h>

#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct plat_thread_pool plat_thread_pool_t;

    typedef struct
    {
        void* handle; /* passed to context_alloc */
        void* (*block_func)(void* ctp);
        void (*unblock_func)(void* ctp); /* makes a thread blocked in block_func(ctp) return */
        int (*handler_func)(void* ctp);  /* ctp: what block_func returned */
        void* (*context_alloc)(void* handle);
        void (*context_free)(void* ctp);
        pthread_attr_t* attr; /* stack and guard sizes of the pool's threads; NULL: defaults */
        unsigned short lo_water;
        unsigned short increment;
        unsigned short hi_water;
        unsigned short maximum;
        unsigned reserved[8];
    } plat_thread_pool_attr_t;

/* thread_pool_start makes the calling thread one of the pool's threads and
 * returns once the pool was destroyed. */
#define PLAT_POOL_FLAG_USE_SELF 0x0002u

    /* A pool that has not started yet: NULL with errno EINVAL when a function
     * is missing, lo_water or increment is 0, maximum is 0 or below lo_water,
     * or hi_water is below lo_water. */
    plat_thread_pool_t* plat_thread_pool_create(const plat_thread_pool_attr_t* attr, unsigned flags);
    /* Creates the first lo_water threads: 0, or -1 with errno (EBUSY when the
     * pool runs already, EAGAIN when no thread could be created). */
    int plat_thread_pool_start(plat_thread_pool_t* pool);
    /* Calls unblock_func for each thread, waits until all of them ended and
     * joins them, then frees the pool: 0, or -1 with errno (EDEADLK when
     * called from one of its own threads). */
    int plat_thread_pool_destroy(plat_thread_pool_t* pool);

    /* Counts of the pool's threads: all of them and those blocked now. */
    int plat_thread_pool_counts(plat_thread_pool_t* pool, int* threads, int* blocked);

#ifdef __cplusplus
}
#endif
#endif
