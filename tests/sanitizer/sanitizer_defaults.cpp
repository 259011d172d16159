// Built into every program of the sanitizer build: the sanitizers' default options, so that every
// sanitized process has them however it was started (the application from an e2e test, the engine from
// the application). The ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS variables still override them.
// Reports go to HARLUNE_SANITIZER_REPORTS, which the test sanitizer_reports checks.

#include <dlfcn.h>

#define HARLUNE_REPORT_PATH HARLUNE_SANITIZER_REPORTS "/report"
#define HARLUNE_REPORT_OPTIONS "log_path=" HARLUNE_REPORT_PATH ":log_exe_name=1"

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

namespace {

// GCC links UBSan as a library of its own beside ASan's. When UBSan applies its log_path, the call
// lands in ASan's copy of the setter and UBSan keeps writing to standard error; so its own setter
// is called here, before main.
__attribute__((constructor)) void send_ubsan_reports_to_the_folder() {
  void* ubsan = dlopen("libubsan.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (ubsan == nullptr) return;
  using SetReportPath = void (*)(const char*);
  if (auto set_report_path = reinterpret_cast<SetReportPath>(dlsym(ubsan, "__sanitizer_set_report_path"))) {
    set_report_path(HARLUNE_REPORT_PATH);
  }
  dlclose(ubsan);
}

}  // namespace
