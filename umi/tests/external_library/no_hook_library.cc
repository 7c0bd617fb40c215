// A library with the external-library name but without the entry point.
extern "C" __attribute__((visibility("default"))) int TriskMtiNoHookMarker() { return 1; }
