// The empty program each layer is linked into whole: see cmake/layers.cmake.
int main() { return 0; }
