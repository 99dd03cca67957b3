// The microkernel's user-level ABI as the programs see it: capability
// selectors, message tags, the UTCB, the task environment, the kernel info
// page, the initial capability table and the single kernel entry.
#pragma once

#include <cstdint>

#include "cpu_regs.h"

// Capability selector: slot number in bits 12 and up, bit 11 marks an
// invalid selector, bits 0-10 carry operation flags when used as a
// destination word.
typedef uint64_t cap_selector;

// Message tag: bits 0-5 untyped words, 6-11 typed items, 12-15 flags,
// 16-63 the signed label. In a result tag bit 15 marks an IPC error.
typedef uint64_t msg_tag;

constexpr cap_selector invalid_cap = 0xFFFFFFFFFFFFF800;
constexpr uint64_t cap_invalid_bit = 0x800;
constexpr unsigned cap_slot_shift = 12;

constexpr msg_tag msg_tag_error = 0x8000;
constexpr unsigned msg_tag_label_shift = 16;

// Destination-word operations (low bits of the selector).
constexpr uint64_t ipc_op_mask = 0xF;
constexpr uint64_t ipc_send = 1;
constexpr uint64_t ipc_recv = 2;
constexpr uint64_t ipc_open_wait = 4;
constexpr uint64_t ipc_reply = 8;
constexpr uint64_t ipc_call_flags = ipc_send | ipc_recv;
constexpr uint64_t ipc_wait_dest = invalid_cap | ipc_recv | ipc_open_wait;
constexpr uint64_t ipc_reply_and_wait_dest =
    invalid_cap | ipc_send | ipc_recv | ipc_open_wait | ipc_reply;

// The user-level thread control block. Message word i is words[i];
// words[utcb_error_word] is the IPC error word, its low 5 bits the code.
constexpr unsigned utcb_words = 128;
constexpr unsigned utcb_error_word = 123;
constexpr uint64_t utcb_error_code_mask = 0x1F;

struct utcb {
  uint64_t words[utcb_words];
};

inline utcb *current_utcb() {
  return reinterpret_cast<utcb *>(read_tpidrro_el0());
}

inline int64_t msg_tag_label(msg_tag tag) {
  return static_cast<int64_t>(tag) >> msg_tag_label_shift;
}

inline bool l4_is_valid_cap(cap_selector cap) {
  return (cap & cap_invalid_bit) == 0;
}

// 0 when the result tag reports success: bit 15 clear and label 0. An IPC
// error gives -(2000 + error code) from the calling thread's UTCB, else the
// label.
inline int64_t l4_error(msg_tag tag) {
  if (tag & msg_tag_error)
    return -2000 - static_cast<int64_t>(current_utcb()->words[utcb_error_word] &
                                        utcb_error_code_mask);
  return msg_tag_label(tag);
}

// The task's environment record; the programs read words 4, 6 and 11.
struct task_environment {
  uint64_t reserved0[4];     // 0x00
  cap_selector main_thread;  // 0x20, word 4
  uint64_t reserved5;        // 0x28
  cap_selector scheduler;    // 0x30, word 6
  uint64_t reserved7[4];     // 0x38
  uint64_t initial_caps;     // 0x58, word 11: address of the table, or 0
  uint64_t reserved12[4];    // 0x60
};
static_assert(sizeof(task_environment) == 0x80);

// One entry of the initial capability table, 32 bytes; the table ends at
// the first entry whose flags are all ones.
struct initial_cap_entry {
  cap_selector cap;  // 0x00
  uint64_t flags;    // 0x08
  char name[16];     // 0x10, zero-padded, no terminator at 16 bytes
};
static_assert(sizeof(initial_cap_entry) == 32);
constexpr uint64_t initial_cap_end = ~uint64_t{0};

// The kernel info page. The byte at 0x10 times kip_version_offset_unit is
// the offset of the kernel version string; the feature strings follow it,
// ended by an empty string.
constexpr unsigned kip_size = 0x1000;
constexpr unsigned kip_version_offset_byte = 0x10;
constexpr unsigned kip_version_offset_unit = 16;

struct kernel_info_page {
  unsigned char bytes[kip_size];
};

// Provided by the platform's start-up code.
task_environment const *task_env();
kernel_info_page const *kip_address();

// The kernel entry: tag, a word that is 0 in every call, the destination
// word and the timeout (0: no time limit). Message words travel in the
// calling thread's UTCB.
msg_tag kernel_entry(msg_tag tag, uint64_t word, uint64_t dest,
                     uint64_t timeout);
