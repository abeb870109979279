/* The layer manager of the unit's displays: a surface is the screen window
 * whose id string is the surface's number. Changes collect in the calling
 * process and take effect together at ilm_commitChanges. */
#ifndef ILM_ILM_CONTROL_H
#define ILM_ILM_CONTROL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    typedef uint32_t t_ilm_uint;
    typedef int32_t t_ilm_int;
    typedef uint8_t t_ilm_bool;
    typedef t_ilm_uint t_ilm_surface;

#define ILM_TRUE 1
#define ILM_FALSE 0

    typedef enum
    {
        ILM_SUCCESS = 0,
        ILM_FAILED = 1,
        ILM_ERROR_INVALID_ARGUMENTS = 2,
        ILM_ERROR_ON_CONNECTION = 3,
    } ilmErrorTypes;

    ilmErrorTypes ilm_init(void);
    t_ilm_bool ilm_isInitialized(void);
    ilmErrorTypes ilm_surfaceSetDestinationRectangle(t_ilm_surface surfaceId, t_ilm_int x, t_ilm_int y, t_ilm_int width,
                                                     t_ilm_int height);
    ilmErrorTypes ilm_surfaceSetSourceRectangle(t_ilm_surface surfaceId, t_ilm_int x, t_ilm_int y, t_ilm_int width,
                                                t_ilm_int height);
    ilmErrorTypes ilm_surfaceSetVisibility(t_ilm_surface surfaceId, t_ilm_bool newVisibility);
    ilmErrorTypes ilm_commitChanges(void);
    /* Drops changes not yet committed. */
    ilmErrorTypes ilm_destroy(void);

#ifdef __cplusplus
}
#endif
#endif
