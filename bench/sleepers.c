/* Extra sleeping processes for the load benchmarks: `sleepers N` forks N children that sleep
 * until they are killed, prints "ready N" on stdout once all of them exist, then waits.
 *
 * The helper leads its own process group, so `kill -- -<helper pid>` ends it and every child at
 * once; each child also dies with its parent (parent-death signal), so no sleeper outlives a
 * helper that is killed by any means. The helper reaps its children before it exits. A fork that
 * fails ends the whole group and the helper exits with status 1 after saying how many children it
 * made. The children touch almost no memory of their own: a few pages each beyond what the kernel
 * keeps per process. */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

/* Ends every child and reaps it, so none is left as a zombie for the next load to count. */
static void end_children(void) {
  signal(SIGTERM, SIG_IGN);
  kill(0, SIGTERM);
  while (wait(NULL) > 0 || errno == EINTR) {
  }
}

static void end_group(int signal_number) {
  (void)signal_number;
  end_children();
  _exit(0);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <count>\n", argv[0]);
    return 2;
  }
  char* end = NULL;
  errno = 0;
  const long count = strtol(argv[1], &end, 10);
  if (errno != 0 || end == argv[1] || *end != '\0' || count < 0 || count > 1000000) {
    fprintf(stderr, "sleepers: not a count: %s\n", argv[1]);
    return 2;
  }
  if (getpgrp() != getpid() && setpgid(0, 0) != 0) {
    fprintf(stderr, "sleepers: cannot lead a process group: %s\n", strerror(errno));
    return 1;
  }
  const pid_t parent = getpid();
  signal(SIGTERM, end_group);
  signal(SIGINT, end_group);
  signal(SIGHUP, end_group);
  for (long made = 0; made < count; ++made) {
    const pid_t child = fork();
    if (child == 0) {
      signal(SIGTERM, SIG_DFL);
      signal(SIGINT, SIG_DFL);
      signal(SIGHUP, SIG_DFL);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(0);
      for (;;) pause();
    }
    if (child < 0) {
      fprintf(stderr, "sleepers: fork failed after %ld children: %s\n", made, strerror(errno));
      end_children();
      return 1;
    }
  }
  printf("ready %ld\n", count);
  fflush(stdout);
  for (;;) pause();
}
