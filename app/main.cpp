// Quorrin: the app's entry point.
int main() { return 0; }
