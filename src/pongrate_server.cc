// pongrate_server: binds the gate "comm" to the main thread and answers
// every message with an empty reply, forever.
#include <assert.h>
#include <cstdint>
#include <cstdio>

#include "initial_caps.h"
#include "kernel_abi.h"
#include "kernel_ipc.h"
#include "kernel_protocol.h"

// The label that the gate attaches to every message it passes on; nothing
// here looks at it.
constexpr uint64_t comm_label = 0x10;

// Binds the thread to the gate; the reply tag tells the outcome.
static msg_tag gate_bind(cap_selector gate, cap_selector thread, uint64_t label,
                         utcb *u) {
  u->words[0] = gate_op_bind;
  u->words[1] = label;
  u->words[2] = map_item_control;
  u->words[3] = object_flexpage(thread);
  return ipc_call(ipc_call_dest(gate), gate_bind_tag);
}

int main() {
  cap_selector const server = find_initial_cap("comm");
  assert(l4_is_valid_cap(server));

  cap_selector const main_thread = task_env()->main_thread;
  utcb *const u = current_utcb();
  msg_tag const r = gate_bind(server, main_thread, comm_label, u);
  assert(l4_error(r) == 0);

  // Whatever arrives gets the same empty reply; its contents are ignored.
  if (ipc_failed(ipc_wait(empty_msg), u))
    puts("IPC error (wait)");
  for (;;) {
    if (ipc_failed(ipc_reply_and_wait(empty_msg), u))
      puts("IPC error (reply+wait)");
  }
}
