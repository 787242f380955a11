// fr.quorrin.app.endpointsecurity: the root Endpoint Security program.
int main() { return 0; }
