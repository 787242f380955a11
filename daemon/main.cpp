// QuorrinDaemon: the per-user agent that launchd starts. Everything happens in the
// start-up code of the daemon service; this only hands it the main thread.
#include "daemon/Service/DaemonStartup.hpp"

int main() { return quorrin::DaemonStartup::run(); }
