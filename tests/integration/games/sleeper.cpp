// A stand-in program for the process scan: it waits until it is killed, and dies with its
// parent so that no copy outlives a failed test.

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

int main() {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  for (;;) ::pause();
}
