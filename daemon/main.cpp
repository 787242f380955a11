// QuorrinDaemon: the per-user agent. The service arrives with the daemon service.
int main() { return 0; }
