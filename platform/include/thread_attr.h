// The platform thread library's attribute record: a creation-flags word
// whose bit 0 creates the thread without running it.
#pragma once

constexpr unsigned long pthread_create_unstarted = 1;

struct platform_pthread_attr_t {
  unsigned long create_flags;
  unsigned long stack_size;
};
