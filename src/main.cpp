#include <malloc.h>

#include "shell/run.h"

int main(int argc, char** argv) {
  // glibc gives each thread that allocates while another holds an arena a new one, up to eight per
  // core, and every arena keeps what was freed into it: the command and blocking pools' threads
  // held tens of megabytes that way once the unlock's bulk reads were done.
  mallopt(M_ARENA_MAX, 2);
  tolvarek_desktop::run(argc, argv);
}
