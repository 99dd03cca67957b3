// Three threads call the gate "g" of the launch before any thread is bound
// to it; then a thread binds it to a server on CPU 0, and the program prints
// the order in which the server took the calls. EARLY_CALLERS_CPU names the
// CPU of the callers and the binder: 0, the server's, or 1.
#include <assert.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "initial_caps.h"
#include "kernel_ipc.h"
#include "probe_support.h"
#include "thread_library.h"

namespace {

constexpr int caller_count = 3;

struct early_call {
  cap_selector gate;
  cap_selector server;
  pthread_t callers[caller_count];
  pthread_t binder;
  uint64_t reply[caller_count];
  msg_tag result[caller_count];
  int64_t bind_result;              // as l4_error gives it
  uint64_t received[caller_count];  // word 0 of each message, in order taken
};
early_call early;

void *serves_and_records(void *) {
  enable_async_cancel();
  utcb *const u = current_utcb();
  ipc_wait(empty_msg);
  for (int i = 0;; ++i) {
    if (i < caller_count) early.received[i] = u->words[0];
    u->words[0] *= 10;
    ipc_reply_and_wait(1);
  }
}

void *binds(void *) {
  early.bind_result = l4_error(request(
      early.gate, gate_bind_tag,
      {gate_op_bind, 0, map_item_control, object_flexpage(early.server)}));
  return nullptr;
}

// Caller i makes the next thread ready on its own CPU, then calls and
// blocks, so the calls reach the gate in the callers' order and the binder
// runs only once all three wait for it.
void *calls_early(void *argument) {
  auto const i = static_cast<int>(reinterpret_cast<intptr_t>(argument));
  if (i + 1 < caller_count)
    early.callers[i + 1] =
        start_here(calls_early, reinterpret_cast<void *>(intptr_t{i + 1}));
  else
    early.binder = start_here(binds);
  utcb *const u = current_utcb();
  u->words[0] = static_cast<uint64_t>(i) + 1;
  early.result[i] = ipc_call(ipc_call_dest(early.gate), 1);
  early.reply[i] = u->words[0];
  return nullptr;
}

}  // namespace

int main() {
  early.gate = find_initial_cap("g");
  assert(l4_is_valid_cap(early.gate));
  char const *const cpu_text = getenv("EARLY_CALLERS_CPU");
  uint32_t const cpu =
      cpu_text != nullptr ? static_cast<uint32_t>(atoi(cpu_text)) : 0;

  pthread_t const server = start_here(serves_and_records);
  early.server = pthread_kernel_cap(server);
  early.callers[0] = start_on(cpu, calls_early);

  // Each caller has made the next one before it is answered.
  for (pthread_t caller : early.callers)
    must(pthread_join(caller, nullptr), "join caller");
  must(pthread_join(early.binder, nullptr), "join binder");
  printf("bind: %lld\n", static_cast<long long>(early.bind_result));
  printf("server took words %llu %llu %llu\n",
         static_cast<unsigned long long>(early.received[0]),
         static_cast<unsigned long long>(early.received[1]),
         static_cast<unsigned long long>(early.received[2]));
  for (int i = 0; i < caller_count; ++i)
    printf("caller %d: reply %llu, error bit %d\n", i + 1,
           static_cast<unsigned long long>(early.reply[i]),
           error_bit(early.result[i]));
  must(pthread_cancel(server), "cancel server");
  must(pthread_join(server, nullptr), "join server");
  return 0;
}
