// The platform's POSIX thread library. Its attribute carries the creation
// flags word; handles are 64-bit. The host C library's <sys/types.h>
// already names pthread_attr_t, so the platform's attribute type has a name
// of its own and the usual name is mapped onto it; the functions have link
// names of their own, apart from the host's thread library.
#pragma once

#include <sys/types.h>
#include <signal.h>
#include <stdlib.h>

#include "kernel_abi.h"
#include "thread_attr.h"

static_assert(sizeof(pthread_t) == 8, "thread handles are 64-bit");

#define pthread_attr_t platform_pthread_attr_t

#define PTHREAD_CANCEL_ENABLE platform_cancel_enable
#define PTHREAD_CANCEL_DISABLE platform_cancel_disable
#define PTHREAD_CANCEL_DEFERRED platform_cancel_deferred
#define PTHREAD_CANCEL_ASYNCHRONOUS platform_cancel_asynchronous

#define PTHREAD_CANCELED (platform_canceled_result())

extern "C" {
int pthread_attr_init(pthread_attr_t *attr) __asm__("platform_pthread_attr_init");
int pthread_create(pthread_t *thread, const pthread_attr_t *attr,
                   void *(*start)(void *), void *arg)
    __asm__("platform_pthread_create");
int pthread_join(pthread_t thread, void **result) __asm__("platform_pthread_join");
int pthread_cancel(pthread_t thread) __asm__("platform_pthread_cancel");
int pthread_setcanceltype(int type, int *old_type)
    __asm__("platform_pthread_setcanceltype");
int pthread_setcancelstate(int state, int *old_state)
    __asm__("platform_pthread_setcancelstate");
cap_selector pthread_kernel_cap(pthread_t thread)
    __asm__("platform_pthread_kernel_cap");
}
