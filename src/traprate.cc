// traprate: the cycles of a minimal system call, the main thread invoking
// its own thread object.
#include "kernel_abi.h"
#include "measure_syscalls.h"

int main() {
  measure_syscalls(task_env()->main_thread, 0);
  return 0;
}
