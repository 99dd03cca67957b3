// What the platform's thread library shares with the host platform that
// implements it: the attribute record and the cancellation states and types.
#pragma once

// Bit 0 of create_flags creates the thread without running it.
constexpr unsigned long pthread_create_unstarted = 1;

struct platform_pthread_attr_t {
  unsigned long create_flags;
  unsigned long stack_size;
};

// pthread_setcancelstate's states and pthread_setcanceltype's types.
constexpr int platform_cancel_enable = 0;
constexpr int platform_cancel_disable = 1;
constexpr int platform_cancel_deferred = 0;
constexpr int platform_cancel_asynchronous = 1;

// What pthread_join gives for a thread that was cancelled.
inline void *platform_canceled_result() { return reinterpret_cast<void *>(-1); }
