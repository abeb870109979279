/* Named shared memory and named semaphores of this node.
 *
 * Names have the form "/name" (one leading '/', no other, not "/." or
 * "/.."); the objects live in the node's shared-memory directory of the
 * world, so parallel worlds never share them. Modes are applied as given,
 * not reduced by the umask, so that an object meant for a group stays
 * writable by it. Results as the POSIX calls: -1 (SEM_FAILED) with errno. */
#ifndef PLAT_SHM_H
#define PLAT_SHM_H

#include <semaphore.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C"
{
#endif

    /* oflag: O_RDONLY or O_RDWR, with O_CREAT, O_EXCL, O_TRUNC. A descriptor
     * (close-on-exec) or -1. */
    int plat_shm_open(const char* name, int oflag, mode_t mode);
    int plat_shm_unlink(const char* name);

    /* A process-shared semaphore kept in a small object of that directory.
     * oflag 0, O_CREAT or O_CREAT|O_EXCL; with O_CREAT two more arguments follow:
     * mode_t mode, unsigned int value. A new semaphore is made under a temporary
     * name and linked into place, so nobody ever opens one half made. */
    sem_t* plat_sem_open(const char* name, int oflag, ...);
    int plat_sem_close(sem_t* sem);
    int plat_sem_unlink(const char* name);

#ifdef __cplusplus
}
#endif
#endif
