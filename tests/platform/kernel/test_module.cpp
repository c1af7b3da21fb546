// A small shared library for the module-loading tests: one exported function.
extern "C" __attribute__((visibility("default"))) int zulTestModuleAnswer() { return 4242; }
