// A library that a test provider imports, to show where the provider's own
// dependencies are looked for.
extern "C" int __stdcall KQPTestDepValue(void) { return 42; }
