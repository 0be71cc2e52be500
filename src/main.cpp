/*
 * Enters the program by handing control straight to shell::run.
 */
#include "shell/run.hpp"

int main() { shell::run(); }
