// Runs a command with its output discarded and prints the CPU time that it and the children it
// waited for used, in microseconds, as "TOTAL USER SYSTEM": the kernel's own account, where a
// shell's `times` rounds to its 10 ms tick. Usage: bench_cpu_time COMMAND [ARGS...]
// Exit status: the command's, or 127 when it cannot be started.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_cpu_time COMMAND [ARGS...]\n");
    return 2;
  }
  const pid_t child = fork();
  if (child < 0) {
    std::fprintf(stderr, "bench_cpu_time: fork: %s\n", std::strerror(errno));
    return 127;
  }
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0)
    if (errno != EINTR) {
      std::fprintf(stderr, "bench_cpu_time: wait4: %s\n", std::strerror(errno));
      return 127;
    }
  const auto micros = [](const timeval& t) { return t.tv_sec * 1000000LL + t.tv_usec; };
  const long long user = micros(usage.ru_utime), system = micros(usage.ru_stime);
  std::printf("%lld %lld %lld\n", user + system, user, system);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
