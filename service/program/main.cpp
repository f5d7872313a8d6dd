/*
 * Hands the command line to RunServiceProgram and exits with its result.
 */
#include "service/program/ServiceApplication.h"

int main(int argc, char** argv) {
    return rostavel::RunServiceProgram(argc, argv);
}
