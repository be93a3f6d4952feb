// Scripted stand-in for the chain program; filled in with the end-to-end tests.
int main() { return 0; }
