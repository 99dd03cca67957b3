// Sends the gate "g" of its initial capability table bind requests that are
// malformed, then a well-formed one, and prints how each was answered.
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "initial_caps.h"
#include "kernel_ipc.h"
#include "kernel_protocol.h"

namespace {

msg_tag gate_request(cap_selector gate, msg_tag tag,
                     std::initializer_list<uint64_t> words) {
  utcb *const u = current_utcb();
  unsigned i = 0;
  for (uint64_t w : words) u->words[i++] = w;
  return ipc_call(ipc_call_dest(gate), tag);
}

void print_answer(char const *what, msg_tag tag) {
  if ((tag & msg_tag_error) == 0 && msg_tag_label(tag) < 0)
    printf("%s: negative label\n", what);
  else
    printf("%s: error bit %d, label %lld\n", what,
           (tag & msg_tag_error) != 0 ? 1 : 0,
           static_cast<long long>(msg_tag_label(tag)));
}

}  // namespace

int main() {
  cap_selector const gate = find_initial_cap("g");
  uint64_t const thread = object_flexpage(task_env()->main_thread);
  uint64_t const scheduler = object_flexpage(task_env()->scheduler);
  uint64_t const bind = gate_op_bind;
  print_answer("no words",
               gate_request(gate, make_msg_tag(proto_kobject, 0), {}));
  print_answer("unknown operation",
               gate_request(gate, make_msg_tag(proto_kobject, 2, 1),
                            {9, 0, map_item_control, thread}));
  print_answer("bind without the item",
               gate_request(gate, make_msg_tag(proto_kobject, 2), {bind, 0}));
  print_answer("bind whose item is no map item",
               gate_request(gate, gate_bind_tag, {bind, 0, 0, thread}));
  print_answer("bind with a memory flexpage",
               gate_request(gate, gate_bind_tag,
                            {bind, 0, map_item_control, thread & ~uint64_t{0x30}}));
  print_answer("bind with a flexpage of order 1",
               gate_request(gate, gate_bind_tag,
                            {bind, 0, map_item_control, thread | 1 << 6}));
  print_answer("bind naming the scheduler",
               gate_request(gate, gate_bind_tag,
                            {bind, 0, map_item_control, scheduler}));
  print_answer("bind of the main thread",
               gate_request(gate, gate_bind_tag,
                            {bind, 0, map_item_control, thread}));
  return 0;
}
