// Compiled only so that the precompiled headers of its target are built with the flags of the
// targets that reuse them.
int main() { return 0; }
