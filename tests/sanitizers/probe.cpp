// Faults the sanitizer build must catch, one per argument: the sanitizer run of the unit tests
// counts for nothing if the instrumentation is not really there.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Opaque to the optimiser, so each fault really happens at run time.
volatile int sink;

int use_after_free() {
  int* p = new int[4]{1, 2, 3, 4};
  delete[] p;
  return p[2];
}

int signed_overflow() {
  volatile int big = std::numeric_limits<int>::max();
  return big + 1;
}

void* volatile kept;

// Sixteen blocks: a stale copy of the last pointer left in a register or on the stack (which the leak
// checker scans as roots) can hide that one block, never the other fifteen.
__attribute__((noinline)) void leak_blocks() {
  for (int i = 0; i < 16; ++i) {
    kept = std::malloc(64);
    kept = nullptr;  // the only pointer to the block is gone
  }
}

int leak() {
  leak_blocks();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sanitizer_probe use-after-free|signed-overflow|leak\n");
    return 2;
  }
  if (std::strcmp(argv[1], "use-after-free") == 0) sink = use_after_free();
  else if (std::strcmp(argv[1], "signed-overflow") == 0) sink = signed_overflow();
  else if (std::strcmp(argv[1], "leak") == 0) sink = leak();
  else return 2;
  std::puts("probe: no fault was caught");
  return 0;
}
