// pongrate: the cycles of an IPC round trip between the main thread and a
// responder thread of the same task.
#include <cstdint>
#include <cstdio>

#include "kernel_ipc.h"
#include "measure.h"
#include "thread_library.h"

int main() {
  pthread_t responder;
  check_result(pthread_create(&responder, nullptr, responder_thread, nullptr),
               "create responder thread");

  // The sync call is the responder's first message; it returns once the
  // responder serves in its reply loop, so no timed call meets its start-up.
  if (ipc_failed(ipc_call(ipc_call_dest(pthread_kernel_cap(responder)), empty_msg),
                 current_utcb()))
    puts("Error syncing with responder thread!");

  caller_arg arg;
  arg.partner = pthread_kernel_cap(responder);
  arg.cpu = 0;
  caller_thread(&arg);

  check_result(pthread_cancel(responder), "cancel responder thread");
  check_result(pthread_join(responder, nullptr), "join responder thread");
  return 0;
}
