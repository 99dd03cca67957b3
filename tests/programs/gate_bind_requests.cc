// Sends the gate "g" of its initial capability table bind requests that are
// malformed, then a well-formed one and a second bind, and prints how each
// was answered and which thread a call through the gate reaches afterwards.
#include <cstdint>
#include <cstdio>

#include "initial_caps.h"
#include "kernel_ipc.h"
#include "kernel_protocol.h"
#include "probe_support.h"
#include "thread_library.h"

namespace {

cap_selector gate;

// The thread of the second bind: a call that reaches it is passed on to the
// main thread with word 6.
void *passes_calls_to_main(void *) {
  ipc_wait(empty_msg);
  current_utcb()->words[0] = 6;
  ipc_call(ipc_call_dest(task_env()->main_thread), 1);
  return nullptr;
}

void *calls_the_gate(void *) {
  current_utcb()->words[0] = 5;
  ipc_call(ipc_call_dest(gate), 1);
  return nullptr;
}

}  // namespace

int main() {
  gate = find_initial_cap("g");
  uint64_t const thread = object_flexpage(task_env()->main_thread);
  uint64_t const scheduler = object_flexpage(task_env()->scheduler);
  uint64_t const bind = gate_op_bind;
  print_answer("no words", request(gate, make_msg_tag(proto_kobject, 0), {}));
  print_answer("unknown operation",
               request(gate, make_msg_tag(proto_kobject, 2, 1), {9, 0, map_item_control, thread}));
  print_answer("bind without the item",
               request(gate, make_msg_tag(proto_kobject, 2), {bind, 0}));
  print_answer("bind whose item is no map item",
               request(gate, gate_bind_tag, {bind, 0, 0, thread}));
  print_answer("bind with a memory flexpage",
               request(gate, gate_bind_tag,
                       {bind, 0, map_item_control, thread & ~uint64_t{0x30}}));
  print_answer("bind with a flexpage of order 1",
               request(gate, gate_bind_tag, {bind, 0, map_item_control, thread | 1 << 6}));
  print_answer("bind naming the scheduler",
               request(gate, gate_bind_tag, {bind, 0, map_item_control, scheduler}));
  // Read past its one word, the message would name the main thread.
  print_answer("bind whose tag says 1 word and 1 item",
               request(gate, make_msg_tag(proto_kobject, 1, 1),
                       {bind, map_item_control, map_item_control, thread}));
  print_answer("bind of the main thread",
               request(gate, gate_bind_tag, {bind, 0, map_item_control, thread}));
  // Both threads run once main waits: the thread of the second bind waits
  // too, and then the caller calls the gate.
  pthread_t const second = start_here(passes_calls_to_main);
  start_here(calls_the_gate);
  // The one refusal whose label tells: the gate is bound already.
  msg_tag const again = request(gate, gate_bind_tag,
                                {bind, 0x22, map_item_control,
                                 object_flexpage(pthread_kernel_cap(second))});
  printf("a second bind, of another thread with another label: error bit %d, label %lld\n",
         error_bit(again), static_cast<long long>(msg_tag_label(again)));
  utcb const *const u = current_utcb();
  ipc_wait(empty_msg);
  printf("a call through the gate reached %s\n",
         u->words[0] == 5 ? "the main thread" : "the thread of the second bind");
  return 0;
}
