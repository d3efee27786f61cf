/*
 * Hands the platform's argument list to RunProgram, whose status becomes the exit code.
 */
#include "app/command_line.h"
#include "app/entry.h"

int main(int argc, char** argv) {
  return quorvel::RunProgram(quorvel::CommandLineArguments(argc, argv));
}
