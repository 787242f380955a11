// The root program's starter under systemd (see platform/sysext/ServiceStarter.hpp): linked
// statically, so that starting it executes no file but its own.
#include "platform/sysext/ServiceStarter.hpp"

int main(int argc, char** argv) { return quorrin::servicestart::run(argc, argv); }
