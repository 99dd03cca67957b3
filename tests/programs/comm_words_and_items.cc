// Calls the server behind the gate "comm" twice with a message that carries
// words and a typed item, and prints what the reply tag says of each reply.
#include <assert.h>

#include <cstdint>
#include <cstdio>

#include "initial_caps.h"
#include "kernel_ipc.h"

// Label 7, 3 untyped words, then one typed item of two words.
constexpr msg_tag words_and_item_tag = make_msg_tag(7, 3, 1);

int main() {
  cap_selector const server = find_initial_cap("comm");
  assert(l4_is_valid_cap(server));
  utcb *const u = current_utcb();
  for (int call = 1; call <= 2; ++call) {
    u->words[0] = 11;
    u->words[1] = 22;
    u->words[2] = 33;
    u->words[3] = map_item_control;
    u->words[4] = object_flexpage(task_env()->main_thread);
    msg_tag const reply = ipc_call(ipc_call_dest(server), words_and_item_tag);
    printf("reply %d: label %lld, words %llu, items %llu, error bit %d\n", call,
           static_cast<long long>(msg_tag_label(reply)),
           static_cast<unsigned long long>(msg_tag_words(reply)),
           static_cast<unsigned long long>(msg_tag_items(reply)),
           (reply & msg_tag_error) != 0 ? 1 : 0);
  }
  return 0;
}
