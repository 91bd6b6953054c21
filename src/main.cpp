// The program's entry point; command-line arguments are ignored.
#include "app.h"

int main() { return pv::runApp(pv::configFromEnvironment()); }
