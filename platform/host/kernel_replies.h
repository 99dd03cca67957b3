// The kernel's answers: protocol replies with their labels, negative for a
// refusal, and IPC errors with their codes in the error word; and the
// result of an injected fault in their terms.
#pragma once

#include <cstdint>

#include "faults.h"
#include "kernel_abi.h"
#include "kernel_protocol.h"

constexpr int64_t err_noent = -2;   // no such object
constexpr int64_t err_nomem = -12;  // out of host or kernel resources
constexpr int64_t err_busy = -16;   // already started, or already bound
constexpr int64_t err_inval = -22;  // malformed request
constexpr int64_t err_nosys = -38;  // no such operation

// A protocol reply: the label and the number of reply words.
constexpr msg_tag label_tag(int64_t label, unsigned words = 0) {
  return make_msg_tag(label, words);
}

// IPC error codes in the error word.
constexpr uint64_t ipc_err_nonexistent = 1;  // no such partner
constexpr uint64_t ipc_err_aborted = 2;      // call cut off before its reply
constexpr uint64_t ipc_err_bad_operation = 3;

inline msg_tag error_tag(utcb *u, uint64_t code) {
  u->words[utcb_error_word] = code;
  return msg_tag_error;
}

// The result tag of an injected kernel fault, with the error word set. Its
// label reads back as the setting gave it.
static_assert(max_fault_label == INT64_MAX >> msg_tag_label_shift &&
              min_fault_label == INT64_MIN >> msg_tag_label_shift);
inline msg_tag injected_result(const fault_rule *rule, utcb *u) {
  if (rule->kind == fault_result::label) return label_tag(rule->value);
  return error_tag(u, static_cast<uint64_t>(rule->value));
}
