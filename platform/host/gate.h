// IPC gates: a call to a gate goes to the thread bound to it; calls made
// before the bind wait for it. The gate protocol's bind operation is
// answered by the kernel, once per gate: a second bind is refused. Gates
// live at the start of the kernel memory region, shared by the tasks of a
// launch.
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel_abi.h"

struct kcpu;
struct kthread;

struct kgate {
  std::atomic<kthread *> bound;
  std::atomic<uint32_t> lock;
  kthread *pending_head, *pending_tail;  // callers before the bind
};

// The gate protocol: bind, refused for a gate already bound.
msg_tag gate_call(kcpu *c, kthread *self, kgate *gate, msg_tag tag);
// IPC through the gate to the thread bound to it.
msg_tag gate_send(kcpu *c, kthread *self, kgate *gate, msg_tag tag);
