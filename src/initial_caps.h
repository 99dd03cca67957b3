// Lookup of a capability by name in the task's initial capability table,
// which the loader fills from the launch configuration.
#pragma once

#include <cstdint>
#include <cstring>

#include "kernel_abi.h"

// Names are compared as plain bytes. A stored name shorter than 16 bytes
// ends with a zero byte, so a stored name that merely begins with the
// searched one does not match; a 16-byte name has no terminator.
inline bool initial_cap_name_is(initial_cap_entry const *entry,
                                char const *name, size_t length) {
  if (length > sizeof entry->name)
    return false;
  if (memcmp(entry->name, name, length) != 0)
    return false;
  return length == sizeof entry->name || entry->name[length] == 0;
}

// The capability of the first entry with this name, whatever its value, or
// the invalid selector when the task has no table or no entry matches.
inline cap_selector find_initial_cap(char const *name) {
  size_t const length = strlen(name);
  uint64_t const table = task_env()->initial_caps;
  if (table == 0)
    return invalid_cap;
  for (initial_cap_entry const *entry =
           reinterpret_cast<initial_cap_entry const *>(table);
       entry->flags != initial_cap_end; ++entry) {
    if (initial_cap_name_is(entry, name, length))
      return entry->cap;
  }
  return invalid_cap;
}
