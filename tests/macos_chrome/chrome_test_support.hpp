#pragma once
// Fakes of window `main` and the application handle, standard-error capture, and
// fresh processes for tests that poison a lock or need the first registration.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "macos_chrome/chrome_buttons.hpp"
#include "macos_chrome/chrome_host.hpp"
#include "macos_chrome/chrome_services.hpp"
#include "macos_chrome/chrome_state.hpp"
#include "objc/appkit.hpp"

namespace harlune::objc {
inline void PrintTo(const ColorComponents& c, std::ostream* out) {
  *out << "sRGB(" << c.red << ", " << c.green << ", " << c.blue << ", " << c.alpha << ")";
}
}  // namespace harlune::objc

namespace harlune::macos_chrome::testing {

using namespace objc;

// Window `main`: an NSWindow of the stand-in and a page that records its scripts.
struct FakeWindow {
  StrongRef ns_window = StrongRef::adopt(msg_send<id>(objc_alloc(objc_getClass("NSWindow")), sel_registerName("init")));
  std::optional<std::string> ns_window_error;
  bool ns_window_null = false;
  bool eval_fails = false;
  std::vector<std::string> scripts;  // every script handed over, refused ones included
  std::function<void(const std::string&)> on_eval;
};

inline ChromeWindow window_handle(const std::shared_ptr<FakeWindow>& window) {
  return ChromeWindow{
      [window]() -> Result<id> {
        if (window->ns_window_error) return fail(*window->ns_window_error);
        return window->ns_window_null ? nil : window->ns_window.get();
      },
      [window](std::string script) -> Result<void> {
        if (window->on_eval) window->on_eval(script);
        window->scripts.push_back(std::move(script));
        if (window->eval_fails) return fail("the webview is gone");
        return {};
      }};
}

struct FakeApp {
  std::shared_ptr<FakeWindow> main = std::make_shared<FakeWindow>();  // null: no window `main`
  std::function<void()> on_lookup;  // runs at every lookup of window `main`
};

inline ChromeApp app_handle(const std::shared_ptr<FakeApp>& app) {
  return ChromeApp{[app]() -> std::optional<ChromeWindow> {
    if (app->on_lookup) app->on_lookup();
    if (!app->main) return std::nullopt;
    return window_handle(app->main);
  }};
}

inline void install(const std::shared_ptr<FakeApp>& app) { install_native_chrome(app_handle(app), window_handle(app->main)); }

// Back to the values of a process start; the installed record is released.
inline void reset_chrome_state() {
  {
    auto views = lock_chrome_views();
    if (views.guard->has_value()) release_chrome_views(std::move(**views.guard));
    views.guard->reset();
  }
  *SIDEBAR_OPEN.lock_tolerant().guard = true;
  *CHROME_DARK.lock_tolerant().guard = false;
  *lock_chrome_app_handle().guard = std::nullopt;
}

// Poisons `value` the way a failing holder does: an exception leaves its guard.
template <class T>
void poison(PoisonMutex<T>& value) {
  try {
    auto held = value.lock_tolerant();
    throw std::runtime_error("update cut short");
  } catch (const std::runtime_error&) {
  }
}

// What the process writes on standard error while it lives.
class StderrCapture {
 public:
  StderrCapture() : file_(std::tmpfile()) {
    std::fflush(stderr);
    saved_ = dup(2);
    dup2(fileno(file_), 2);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  ~StderrCapture() { restore(); }

  // Everything written so far; standard error is its old self afterwards.
  std::string take() {
    restore();
    std::string text;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
    return text;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_ = -1;
};

// Runs `scenario` in a new process of this test binary, where the chrome's values
// and class slots start fresh and whatever it poisons stays poisoned there only.
// Its failed expectations are written on that process's standard error, which this
// test shows when it fails.
inline void expect_in_fresh_process(const std::function<void()>& scenario) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::testing::TestPartResultArray results;
        {
          ::testing::ScopedFakeTestPartResultReporter reporter(
              ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
          scenario();
        }
        int failures = 0;
        for (int i = 0; i < results.size(); ++i) {
          const ::testing::TestPartResult& result = results.GetTestPartResult(i);
          if (!result.failed()) continue;
          ++failures;
          std::fprintf(stderr, "%s:%d: %s\n", result.file_name() ? result.file_name() : "?", result.line_number(),
                       result.message());
        }
        std::fflush(nullptr);
        std::_Exit(failures == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace harlune::macos_chrome::testing
