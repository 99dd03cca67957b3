// IPC: the synchronous rendezvous between a sender and a receiver. A call
// waits until the partner receives it, then until it replies; an open wait
// takes the first sender; a reply goes to the sender last received.
#pragma once

#include <cstdint>
#include <cstring>

#include "cpu.h"
#include "kernel_protocol.h"
#include "thread_record.h"

// A message copies at most this many words, which keeps it among the
// message words, below the error word.
constexpr unsigned max_message_words = 63;
static_assert(max_message_words < utcb_error_word);

// Untyped words plus two words per typed item, at most max_message_words.
inline unsigned message_words(msg_tag tag) {
  unsigned n = msg_tag_words(tag) + 2 * msg_tag_items(tag);
  return n < max_message_words ? n : max_message_words;
}

// A received tag carries the sender's words and items, not its flags.
inline msg_tag received_tag(msg_tag tag) { return tag & ~msg_tag_flags; }

// The receiver takes the message `tag` that `sender` has in its UTCB; the
// sender now awaits the reply. Runs on the receiver's CPU. A thread's state
// is written only by its own CPU, which reads it unsynchronised (to see
// whether a wait is its own): a sender of another CPU stays in
// wait_remote_ipc until it is posted back. An empty message (no words, no
// items) copies nothing.
template <bool empty = false>
inline void take_message(kthread *sender, kthread *receiver, msg_tag tag,
                         bool same_cpu) {
  unsigned n = empty ? 0 : message_words(tag);
  if (n) std::memcpy(receiver->u->words, sender->u->words, n * sizeof(uint64_t));
  receiver->result = received_tag(tag);
  receiver->reply_to = sender;
  if (same_cpu) sender->state = thread_state::wait_reply;
  sender->partner = receiver;
}

// The receiver takes the message the sender has posted or queued.
inline void transfer(kthread *sender, kthread *receiver) {
  take_message(sender, receiver, sender->send_tag,
               sender->cpu == receiver->cpu);
}

// Takes the reply of `self` to its last sender; returns that sender, whose
// result is filled in, or null when there is none to answer. An empty reply
// (no words, no items) copies nothing.
template <bool empty = false>
inline kthread *take_reply(kthread *self, msg_tag tag) {
  kthread *s = self->reply_to;
  if (!s) return nullptr;
  self->reply_to = nullptr;
  unsigned n = empty ? 0 : message_words(tag);
  if (n) std::memcpy(s->u->words, self->u->words, n * sizeof(uint64_t));
  s->result = received_tag(tag);
  s->partner = nullptr;
  return s;
}

// Delivers the message of `sender` to `receiver` or queues it; runs on the
// receiver's CPU.
void deliver(kcpu *c, kthread *sender, kthread *receiver);
// Sends the current thread's message to `receiver` and waits for the reply.
msg_tag send_and_wait(kcpu *c, kthread *self, kthread *receiver, msg_tag tag);
// Waits for the first sender.
msg_tag open_wait(kcpu *c, kthread *self);
// Replies to the last sender, then waits as open_wait does.
msg_tag reply_and_wait(kcpu *c, kthread *self, msg_tag tag);
