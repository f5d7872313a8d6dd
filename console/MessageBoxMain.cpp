/*
 * Passes the process arguments to runMessageBox, whose result becomes the exit status.
 */
#include "console/ServiceMessageBox.h"

int main(int argc, char** argv) {
    return rostavel::console::runMessageBox(argc, argv);
}
