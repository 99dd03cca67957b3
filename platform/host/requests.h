// Requests to a CPU: what a thread asks of the CPU whose inbox it is posted
// to, posting it, and the service that carries it out there.
//
// Posting needs the CPU and thread records only, so it is inline here,
// below the thread and IPC files that post. The service (requests.cc)
// carries out their operations and so sits above them; the idle loop's
// call of it is the one call up a layer.
#pragma once

#include <atomic>
#include <cstdint>

#include "cpu.h"
#include "host_os.h"
#include "thread_record.h"

// The table above serve_requests (requests.cc) says who posts each and what
// it does.
enum class request : uint32_t {
  none,
  send,
  wake,
  start,
  cancel,
  abort,
  join,
  finish,
};

// Posts `t` with request `r` about `subject` to the inbox of `target`, and
// wakes that CPU thread if it sleeps.
inline void post(kcpu *target, kthread *t, request r,
                 kthread *subject = nullptr) {
  t->req = r;
  t->subject = subject;
  kthread *head = target->inbox.load(std::memory_order_relaxed);
  do {
    t->inbox_next = head;
  } while (!target->inbox.compare_exchange_weak(
      head, t, std::memory_order_seq_cst, std::memory_order_relaxed));
  if (target->sleeping.load(std::memory_order_seq_cst) &&
      target->sleeping.exchange(0) == 1)
    os_futex_wake(&target->sleeping);
}

// Carries out every request in the inbox of `c`, the calling CPU, in the
// order they were posted.
void serve_requests(kcpu *c);

// Cancels `t`, a thread of this CPU, for `canceller`. True when `t` waits
// on a receiver of another CPU that must let it go first: the canceller is
// posted there and is woken once it has.
bool cancel_here(kcpu *c, kthread *canceller, kthread *t);
