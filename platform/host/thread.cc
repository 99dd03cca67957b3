// The life of a thread in the kernel: its allocation, the waking of a
// thread whose wait is over, its ending and joins.
#include "thread.h"

#include <cstring>

#include "cpu.h"
#include "requests.h"
#include "spin_lock.h"
#include "task.h"
#include "thread_attr.h"

namespace {

// Freed threads of this task, for reuse with their slot and UTCB.
std::atomic<uint32_t> free_lock;
// Linked through queue_next and guarded by free_lock; next_slot is atomic and is counted up
// outside that lock.
kthread *free_threads;
std::atomic<uint32_t> next_slot{first_thread_slot};

// What ending does while the thread may still be on its stack: its partners
// are answered with errors.
void end_state(kcpu *c, kthread *t, bool canceled) {
  // Without a cancel, the result that thread_entry stored from the start routine stays.
  if (canceled) t->priv->result = platform_canceled_result();
  t->state = thread_state::dead;
  if (kthread *s = t->reply_to) {
    t->reply_to = nullptr;
    resume_error(c, s, ipc_err_aborted);
  }
  while (kthread *s = dequeue_sender(t)) resume_error(c, s, ipc_err_nonexistent);
}

}  // namespace

kthread *alloc_thread() {
  task_state &t = task();
  spin_lock(free_lock);
  kthread *k = free_threads;
  if (k) free_threads = k->queue_next;
  spin_unlock(free_lock);
  uint32_t slot = 0;
  utcb *u = nullptr;
  if (k) {
    slot = k->slot;
    u = k->u;
  } else {
    slot = next_slot.fetch_add(1);
    if (slot >= cap_table_slots) return nullptr;
    k = static_cast<kthread *>(slab_alloc(sizeof(kthread), 64));
    u = static_cast<utcb *>(slab_alloc(sizeof(utcb), 64));
    if (!k || !u) return nullptr;
  }
  // Clears what the last user left, such as finished, the cancel flags and the queue links, which
  // is why slot and u were read out first.
  std::memset(static_cast<void *>(k), 0, sizeof *k);
  std::memset(u, 0, sizeof *u);
  k->u = u;
  k->slot = slot;
  k->state = thread_state::unstarted;
  t.caps[slot] = {kobject_type::thread, k};
  return k;
}

void free_thread(kthread *k) {
  // Must come before the record is on the free list: another CPU could take it at once, and a
  // later clearing would wipe the new thread's entry.
  task().caps[k->slot] = {kobject_type::none, nullptr};
  k->state = thread_state::free;
  spin_lock(free_lock);
  k->queue_next = free_threads;
  free_threads = k;
  spin_unlock(free_lock);
}

void resume(kcpu *c, kthread *t, msg_tag result) {
  t->result = result;
  if (t->cpu == c)
    wake_here(c, t);
  else
    post(t->cpu, t, request::wake);
}

void resume_error(kcpu *c, kthread *t, uint64_t code) {
  // l4_error reads the code from the caller's own UTCB, so it goes into that of `t`: code 4 comes
  // out there as -2004.
  t->u->words[utcb_error_word] = code;
  resume(c, t, msg_tag_error);
}

void wake_here(kcpu *c, kthread *t) {
  // cancel_async is not asked: a deferred cancel also takes effect when a wait ends.
  if (t->cancel_pending && t->cancel_enabled)
    end_thread(c, t, true);
  else
    make_ready(c, t);
}

bool release_here(kcpu *c, kthread *t) {
  switch (t->state) {
    case thread_state::unstarted:
    case thread_state::wait_open:
      return true;
    case thread_state::ready:
      unlink_ready(c, t);
      return true;
    case thread_state::wait_join:
      // Otherwise finish would later resume a thread that has left this join.
      if (t->joined->joiner == t) t->joined->joiner = nullptr;
      return true;
    case thread_state::wait_send:
      if (!t->queued_on || t->queued_on->cpu != c) return false;
      unlink_sender(t->queued_on, t);
      return true;
    case thread_state::wait_reply:
      if (!t->partner || t->partner->cpu != c) return false;
      if (t->partner->reply_to == t) t->partner->reply_to = nullptr;
      return true;
    default:
      return false;
  }
}

void end_thread(kcpu *c, kthread *t, bool canceled) {
  end_state(c, t, canceled);
  finish(c, t);
}

void end_current(kcpu *c, bool canceled) {
  kthread *self = c->current;
  end_state(c, self, canceled);
  // Calling finish here would let the joiner unmap the stack this code still runs on.
  post(c, self, request::finish);
  leave_for_good(c);
}

void finish(kcpu *c, kthread *t) {
  // With no joiner yet, the flag alone remains, and a later await_end returns false at once.
  t->finished = true;
  if (kthread *j = t->joiner) {
    t->joiner = nullptr;
    resume(c, j, 0);
  }
}

bool await_end(kcpu *c, kthread *t, kthread *joiner) {
  if (t->finished) return false;
  t->joiner = joiner;
  // A joiner from another CPU stays in wait_remote, and finish reaches it through resume's post.
  if (joiner->cpu == c) {
    joiner->state = thread_state::wait_join;
    joiner->joined = t;
  }
  return true;
}
