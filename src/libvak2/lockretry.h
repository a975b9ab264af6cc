// Mutex lock and unlock as every link of the library does them: retried on
// EINTR and EAGAIN; any other failure prints the system-call line naming
// the call and the operation goes on.
#pragma once

#include <cerrno>
#include <pthread.h>

#include "diag.h"

inline void LOCKRETRY_lock(pthread_mutex_t *mtx, const char *what)
{
    int r;
    while ((r = pthread_mutex_lock(mtx)) == EINTR || r == EAGAIN) {
    }
    if (r != 0) {
        errno = r;
        VAK_SYSCALL_FAILED(what);
    }
}

inline void LOCKRETRY_unlock(pthread_mutex_t *mtx, const char *what)
{
    int r;
    while ((r = pthread_mutex_unlock(mtx)) == EINTR || r == EAGAIN) {
    }
    if (r != 0) {
        errno = r;
        VAK_SYSCALL_FAILED(what);
    }
}
