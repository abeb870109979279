/* The recorder's own entry points beside the replaced allocator. */
#ifndef ALLOCSTACK_H
#define ALLOCSTACK_H

#include "BacktraceTree.h"

#ifdef __cplusplus
extern "C"
{
#endif

    /* Writes one dump; a null name is "unnamed". The result of the flush. */
    int dump(char* name);
    unsigned allocstack_get_verbosity(void);

#ifdef __cplusplus
}
#endif
#endif
