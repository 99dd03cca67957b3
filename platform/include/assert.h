// The platform's assertion: active in every build type. A failed assertion
// prints "%s: %s: %d: %s: Assertion `%s' failed.\n" (program name, source
// file, line, function, expression) on standard error and ends the task at
// once with exit status 127, without running exit handlers.
// No include guard: like the standard header, it may be included again.

[[noreturn]] void platform_assert_fail(const char *expr, const char *file,
                                       int line, const char *function);

#undef assert
#define assert(expr) \
  ((expr) ? static_cast<void>(0) \
          : platform_assert_fail(#expr, __FILE__, __LINE__, __func__))
