// Thin wrappers around every host system call that the host platform makes,
// so the simulated kernel itself never talks to Linux directly; and the
// sizes of the memory it asks the host for: pages and stacks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr size_t os_page_size = 4096;

// The stacks the host platform runs on. A simulated thread's, unless its
// attribute asks for another size, and CPU 0's idle context's (the idle
// context of any other CPU is its host thread's own stack); the
// sanitizers' instrumentation needs more of them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t thread_stack_size = size_t{1} << 20;
#else
constexpr size_t thread_stack_size = size_t{256} << 10;
#endif
constexpr size_t idle_stack_size = thread_stack_size;
// A host thread's, that of each CPU thread but CPU 0's.
constexpr size_t host_thread_stack_size = size_t{1} << 20;

// Anonymous private memory, or a shared mapping of `fd` when fd >= 0. Tries
// `want` first when it is not null and falls back to any address unless
// `must_be_at_want`. Returns null on failure.
void *os_map(void *want, size_t size, int fd, bool must_be_at_want);
// The size of the file open on `fd`; false when `fd` is not open.
bool os_file_size(int fd, uint64_t &size);
// Anonymous memory with a guard page below it; returns the usable base, or
// null when the host gives either no memory or no guard page.
void *os_map_stack(size_t size);
void os_unmap_stack(void *base, size_t size);
// Anonymous memory reserved without backing, touched lazily.
void *os_map_sparse(size_t size);

// Futex sleep and wake on memory that may be shared between processes.
void os_futex_wait(std::atomic<uint32_t> *word, uint32_t expected);
void os_futex_wake(std::atomic<uint32_t> *word);

// Starts a detached host thread running entry(arg); false on failure.
bool os_start_thread(void (*entry)(void *), void *arg);
// The number of host CPUs the process may use, and binding of the calling
// host thread to the index-th of them (modulo their number), as far as the
// host allows it.
unsigned os_usable_cpu_count();
void os_bind_to_usable_cpu(unsigned index);
// Index among the usable CPUs of the host CPU that runs the caller.
unsigned os_current_usable_cpu();

// Opens /dev/null on each of the standard descriptors 0-2 that is closed,
// so that no descriptor opened later takes its place and output meant for
// a closed stream is lost rather than written elsewhere. False when one
// cannot be opened.
bool os_open_closed_standard_streams();

[[noreturn]] void os_exit_now(int status);

// A piece of a line for standard error.
struct os_piece {
  const char *text;
  size_t length;
};
constexpr size_t os_max_pieces = 16;
// Writes the pieces, at most os_max_pieces, on standard error in one write,
// so that the line they make stays whole beside the lines that other
// threads and processes write to the same stream.
void os_write_stderr(const os_piece *pieces, size_t count);
void os_cpu_relax();
// Lets another thread that is ready on this host CPU run first.
void os_yield();
