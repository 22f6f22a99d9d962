// Linked into every program of the sanitizer build: any report ends the program with status
// 86, which no test expects, and leaks are not checked (caches live until exit on purpose).
extern "C" const char* __asan_default_options() { return "exitcode=86:detect_leaks=0:abort_on_error=0"; }
extern "C" const char* __ubsan_default_options() { return "exitcode=86:halt_on_error=1:print_stacktrace=1"; }
