// Built into every program of the sanitizer build: the sanitizers' default options, so that every
// sanitized process has them however it was started (the application from an e2e test, the engine from
// the application). The ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS variables still override them.
// Reports go to HARLUNE_SANITIZER_REPORTS, which the test sanitizer_reports checks.

#define HARLUNE_REPORT_OPTIONS "log_path=" HARLUNE_SANITIZER_REPORTS "/report:log_exe_name=1"

extern "C" {

__attribute__((used, visibility("default"))) const char* __asan_default_options() {
  return "halt_on_error=1:detect_leaks=1:" HARLUNE_REPORT_OPTIONS;
}

__attribute__((used, visibility("default"))) const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1:" HARLUNE_REPORT_OPTIONS;
}

__attribute__((used, visibility("default"))) const char* __lsan_default_options() {
  return "suppressions=" HARLUNE_LSAN_SUPPRESSIONS ":print_suppressions=0";
}

}
