// Looks up names of 15, 16 and 17 bytes in the initial capability table the
// loader gave this task and prints, per name, whether a valid capability came back.
#include <cstdio>

#include "initial_caps.h"

int main() {
  char const *const names[] = {"abcdefghijklmno", "abcdefghijklmnop", "abcdefghijklmnopq"};
  for (char const *name : names)
    printf("%s %s\n", name, l4_is_valid_cap(find_initial_cap(name)) ? "found" : "none");
  return 0;
}
