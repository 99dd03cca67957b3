// IPC gates: a call to a gate goes to the thread bound to it, carrying the
// gate's label; calls made before the first bind wait for it. The gate
// protocol's bind operation is answered by the kernel.
#include "kernel.h"

namespace {

constexpr uint64_t op_bind = 0x10;

void bind(kcpu *c, kgate *g, kthread *thread, uint64_t label) {
  spin_lock(g->lock);
  g->label = label;
  g->bound.store(thread, std::memory_order_release);
  kthread *waiting = g->pending_head;
  g->pending_head = g->pending_tail = nullptr;
  spin_unlock(g->lock);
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
  if (words < 1) return label_tag(err_inval);
  if (u->words[0] != op_bind) return label_tag(err_nosys);
  // Words: op, label, then the map item naming the thread.
  if (words < 2 || items < 1) return label_tag(err_inval);
  uint64_t control = u->words[2];
  uint64_t fpage = u->words[3];
  if ((control & 0xF) != 8 || ((fpage >> 4) & 3) != 3) return label_tag(err_inval);
  kobject *o = lookup_cap(fpage & ~uint64_t{0xFFF});
  if (!o || o->type != kobject_type::thread) return label_tag(err_noent);
  bind(c, gate, static_cast<kthread *>(o->object), u->words[1]);
  return 0;
}

msg_tag gate_send(kcpu *c, kthread *self, kgate *gate, msg_tag tag) {
  kthread *receiver = gate->bound.load(std::memory_order_acquire);
  if (!receiver) {
    spin_lock(gate->lock);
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
      spin_unlock(gate->lock);
      block_current(c);
      return self->result;
    }
    spin_unlock(gate->lock);
  }
  return call_thread(c, self, receiver, tag, gate->label);
}
