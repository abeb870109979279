/* libscreen_wrap_client: a process registers that a window id stands for
 * another; libscreen_wrap translates ids through these pairs. */
#ifndef GFXWRAP_SCREENPATCH_H
#define GFXWRAP_SCREENPATCH_H

#ifdef __cplusplus
extern "C"
{
#endif

    /* -1 when the pair is stored, 0 on failure (no map, or the map is full). */
    int screenpatch_map_id_string(unsigned long id, unsigned long mappedId);

#ifdef __cplusplus
}
#endif
#endif
