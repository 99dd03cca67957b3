// IPC gates: a call to a gate goes to the thread bound to it, carrying the
// gate's label; calls made before the first bind wait for it. The gate
// protocol's bind operation is answered by the kernel.
#include "kernel.h"

namespace {

constexpr uint64_t op_bind = 0x10;

inline msg_tag label_tag(int64_t label) {
  return static_cast<msg_tag>(label) << msg_tag_label_shift;
}

// Gates may be shared by the tasks of a launch, so the lock lives in the
// shared region and spins; it guards only the bind and the early callers.
void lock(kgate *g) {
  while (g->lock.exchange(1, std::memory_order_acquire) != 0) {
  }
}
void unlock(kgate *g) { g->lock.store(0, std::memory_order_release); }

void bind(kcpu *c, kgate *g, kthread *thread, uint64_t label) {
  lock(g);
  g->label = label;
  g->bound.store(thread, std::memory_order_release);
  kthread *waiting = g->pending_head;
  g->pending_head = g->pending_tail = nullptr;
  unlock(g);
  // The early callers go to the bound thread in the order they came.
  while (waiting) {
    kthread *next = waiting->queue_next;
    waiting->send_label = label;
    if (thread->cpu == c && waiting->cpu == c)
      deliver(c, waiting, thread);
    else
      post(thread->cpu, waiting, request::send, thread);
    waiting = next;
  }
}

}  // namespace

msg_tag gate_call(kcpu *c, kthread *self, kgate *gate, msg_tag tag) {
  if (const fault_rule *f = injected_fault(fault_op::gate_bind, c))
    return injected_result(f, self->u);
  utcb *u = self->u;
  unsigned words = static_cast<unsigned>(tag & 63);
  unsigned items = static_cast<unsigned>((tag >> 6) & 63);
  if (words < 1) return label_tag(-22);
  if (u->words[0] != op_bind) return label_tag(-38);
  // Words: op, label, then the map item naming the thread.
  if (words < 2 || items < 1) return label_tag(-22);
  uint64_t control = u->words[2];
  uint64_t fpage = u->words[3];
  if ((control & 0xF) != 8 || ((fpage >> 4) & 3) != 3) return label_tag(-22);
  kobject *o = lookup_cap(fpage & ~uint64_t{0xFFF});
  if (!o || o->type != kobject_type::thread) return label_tag(-2);
  bind(c, gate, static_cast<kthread *>(o->object), u->words[1]);
  return 0;
}

msg_tag gate_send(kcpu *c, kthread *self, kgate *gate, msg_tag tag) {
  kthread *receiver = gate->bound.load(std::memory_order_acquire);
  if (!receiver) {
    lock(gate);
    receiver = gate->bound.load(std::memory_order_relaxed);
    if (!receiver) {
      self->send_tag = tag;
      self->state = thread_state::wait_gate;
      self->queue_next = nullptr;
      if (gate->pending_tail)
        gate->pending_tail->queue_next = self;
      else
        gate->pending_head = self;
      gate->pending_tail = self;
      unlock(gate);
      block_current(c);
      return self->result;
    }
    unlock(gate);
  }
  return call_thread(c, self, receiver, tag, gate->label);
}
