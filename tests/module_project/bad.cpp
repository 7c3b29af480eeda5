// A C++ source, in a project whose languages are C only.
extern "C" int OPXMod_Load(int a, int b) { return a + b; }
