// Makes one kernel entry and uses nothing else of the platform: it refers
// to no symbol of start-up, so it runs only where start-up is linked into
// every program whatever the program calls. A call to the invalid selector
// is answered with an IPC error, which needs the main thread that start-up
// made.
#include <cstdio>

#include "kernel_abi.h"
#include "kernel_protocol.h"

int main() {
  msg_tag const result =
      kernel_entry(thread_control_tag, 0, invalid_cap | ipc_call_flags, 0);
  std::printf("call to the invalid selector: result tag %#llx\n",
              static_cast<unsigned long long>(result));
  return 0;
}
