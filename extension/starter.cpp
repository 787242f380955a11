// The root program's starter under systemd (see extension/System/ServiceStarter.hpp): linked
// statically, so that starting it executes no file but its own.
#include "extension/System/ServiceStarter.hpp"

int main(int argc, char** argv) { return quorrin::servicestart::run(argc, argv); }
