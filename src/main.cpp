#include "shell/run.h"

int main(int argc, char** argv) { tolvarek_desktop::run(argc, argv); }
