// What the test programs on the host platform share: flags between CPUs,
// ending a run on a failed step, starting threads, and making requests and
// printing how they were answered.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "kernel_ipc.h"
#include "measure.h"
#include "thread_library.h"

// A flag raised on one host thread and read on another. The host's <atomic>
// would bring in the host's <pthread.h>, which a program never sees.
struct flag {
  int value;
};
inline void raise_flag(flag &f) { __atomic_store_n(&f.value, 1, __ATOMIC_RELEASE); }
inline bool flag_up(flag const &f) { return __atomic_load_n(&f.value, __ATOMIC_ACQUIRE) != 0; }
inline void await_flag(flag const &f) {
  while (!flag_up(f)) {
  }
}

// A step the program needs failed: it says which, with the value the step
// gave, and ends the program with status 3.
[[noreturn]] inline void fail(char const *what, long long value) {
  printf("failed: %s: %lld\n", what, value);
  exit(3);
}

inline void must(int result, char const *what) {
  if (result != 0) fail(what, result);
}

// A thread made ready on the creator's CPU.
inline pthread_t start_here(void *(*body)(void *), void *arg = nullptr) {
  pthread_t t;
  must(pthread_create(&t, nullptr, body, arg), "pthread_create");
  return t;
}

inline pthread_t create_unstarted(void *(*body)(void *), void *arg = nullptr) {
  pthread_attr_t attr;
  must(pthread_attr_init(&attr), "pthread_attr_init");
  attr.create_flags |= pthread_create_unstarted;
  pthread_t t;
  must(pthread_create(&t, &attr, body, arg), "pthread_create");
  return t;
}

// A thread started on `cpu` alone through the scheduler's run_thread.
inline pthread_t start_on(uint32_t cpu, void *(*body)(void *), void *arg = nullptr) {
  pthread_t t = create_unstarted(body, arg);
  int64_t const started = run_thread_on_cpu(pthread_kernel_cap(t), cpu);
  if (started != 0) fail("run_thread_on_cpu", started);
  return t;
}

// For a thread that blocks in the kernel until it is cancelled.
inline void enable_async_cancel() {
  must(pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr), "setcanceltype");
  must(pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr), "setcancelstate");
}

// Word 0 onwards of the calling thread's UTCB.
inline void set_words(std::initializer_list<uint64_t> words) {
  utcb *const u = current_utcb();
  unsigned i = 0;
  for (uint64_t w : words) u->words[i++] = w;
}

// A call to `to` with the message `tag` and its `words`.
inline msg_tag request(cap_selector to, msg_tag tag, std::initializer_list<uint64_t> words) {
  set_words(words);
  return ipc_call(ipc_call_dest(to), tag);
}

// The error bit of a result tag, as the programs print it.
inline int error_bit(msg_tag tag) { return (tag & msg_tag_error) != 0 ? 1 : 0; }

// The error bit of a result tag and, when it is set, the code from the
// calling thread's UTCB.
inline void print_result(char const *what, msg_tag tag) {
  if (error_bit(tag) == 0) {
    printf("%s: error bit 0\n", what);
    return;
  }
  printf("%s: error bit 1, code %llu\n", what,
         static_cast<unsigned long long>(current_utcb()->words[utcb_error_word] &
                                         utcb_error_code_mask));
}

// How a kernel object answered a request: a refusal, a reply with a
// negative label, as such; anything else by its error bit and label.
inline void print_answer(char const *what, msg_tag tag) {
  if (error_bit(tag) == 0 && msg_tag_label(tag) < 0)
    printf("%s: negative label\n", what);
  else
    printf("%s: error bit %d, label %lld\n", what, error_bit(tag),
           static_cast<long long>(msg_tag_label(tag)));
}
