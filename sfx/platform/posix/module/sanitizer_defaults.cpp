// The sanitizers' settings of the sanitizer build's module (kelsfx-sanitized),
// built into it so that they hold whatever environment a test gives the
// module: the first report stops the program with SIGABRT, never with an
// exit status the module itself could give (1 or 2).  ASAN_OPTIONS and
// UBSAN_OPTIONS still add to them.
extern "C" const char* __asan_default_options() { return "halt_on_error=1:abort_on_error=1:detect_leaks=1"; }
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:abort_on_error=1:print_stacktrace=1"; }
