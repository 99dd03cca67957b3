// The scheduler object: the online-CPU info request and run_thread.
#pragma once

#include "kernel_abi.h"

struct kcpu;
struct kthread;

msg_tag scheduler_call(kcpu *c, kthread *self, msg_tag tag);
