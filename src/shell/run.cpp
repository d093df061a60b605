#include "shell/run.h"

#include <cstdlib>

namespace tolvarek_desktop {

void run(int, char**) { std::exit(0); }

}  // namespace tolvarek_desktop
