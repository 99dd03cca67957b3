// The kernel's IPC operations as the programs use them: call, open wait,
// reply-and-wait and their failure test, all through the one kernel entry.
#pragma once

#include <cstdint>

#include "kernel_abi.h"
#include "kernel_protocol.h"

// Every operation waits without a time limit.
constexpr uint64_t timeout_never = 0;

// The empty message: label 0, no words, no items.
constexpr msg_tag empty_msg = 0;

// The destination word of a call: the partner's capability with send and
// receive, so the call returns with the partner's reply. Timed loops make it
// once, before their first counter reading.
inline uint64_t ipc_call_dest(cap_selector partner) {
  return partner | ipc_call_flags;
}

// Sends the message in the calling thread's UTCB through a destination word
// made by ipc_call_dest and waits for the reply.
inline msg_tag ipc_call(uint64_t dest, msg_tag tag) {
  return kernel_entry(tag, 0, dest, timeout_never);
}

// Waits for the first message from any sender.
inline msg_tag ipc_wait(msg_tag tag) {
  return kernel_entry(tag, 0, ipc_wait_dest, timeout_never);
}

// Replies to the sender of the message last received, then waits as
// ipc_wait does.
inline msg_tag ipc_reply_and_wait(msg_tag tag) {
  return kernel_entry(tag, 0, ipc_reply_and_wait_dest, timeout_never);
}

// An operation failed when the error bit is set and the error code in the
// UTCB is not 0; the error bit with code 0 counts as success.
inline bool ipc_failed(msg_tag result, utcb const *u) {
  return (result & msg_tag_error) != 0 &&
         (u->words[utcb_error_word] & utcb_error_code_mask) != 0;
}
