// Preloaded (LD_PRELOAD) into the picture readers a test runs as on a kernel without Landlock:
// its calls answer ENOSYS, as they do there, and every other call the program makes through the
// C library's syscall() goes on as it would.
#include <dlfcn.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdarg>

extern "C" long syscall(long number, ...) {
  va_list arguments;
  va_start(arguments, number);
  long a[6];
  for (long& argument : a) argument = va_arg(arguments, long);
  va_end(arguments);
  if (number == SYS_landlock_create_ruleset || number == SYS_landlock_add_rule ||
      number == SYS_landlock_restrict_self) {
    errno = ENOSYS;
    return -1;
  }
  using Call = long (*)(long, ...);
  static const auto next = reinterpret_cast<Call>(::dlsym(RTLD_NEXT, "syscall"));
  return next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
