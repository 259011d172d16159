/*
 * Public application API over one shared AppCore: App, WindowBuilder and WebviewWindow each hold a
 * shared_ptr to the same core, and window handles add only a label. Most window operations are
 * carried to the main thread through call_on_main and return the core's result. eval_script,
 * called off the main thread, posts the work and does not wait. The native window accessors refuse
 * to run off the main thread. AppBuilder gathers plugins and hooks, and build hands them with the
 * settings to make_native_core.
 */
#include "platform/app.hpp"

#include "platform/app_core.hpp"
#include "platform/data_dir.hpp"

namespace harlune::platform {

// Only the opener plugin carries a handler; the dialog and deep-link plugins carry nullptr.
Plugin opener_plugin(OpenHandler handler) { return Plugin{Plugin::Kind::Opener, std::move(handler)}; }
Plugin dialog_plugin() { return Plugin{Plugin::Kind::Dialog, nullptr}; }
Plugin deep_link_plugin() { return Plugin{Plugin::Kind::DeepLink, nullptr}; }

// A handle holds no window, only the core and a label; each operation names the window by label,
// so the handle does not keep the window alive.
WebviewWindow::WebviewWindow(std::shared_ptr<AppCore> core, std::string label)
    : core_(std::move(core)), label_(std::move(label)) {}

App WebviewWindow::app() const { return App(core_); }

namespace {

// Carries one window operation to the main thread and waits for it.
template <class T, class Operation>
Result<T> on_main(const std::shared_ptr<AppCore>& core, const std::string& label, Operation operation) {
  // The core pointer and the label are captured by value, so the job stays valid on the main
  // thread even if this handle is gone by then.
  return core->call_on_main<T>([core, label, operation] { return operation(*core, label); });
}

}  // namespace

Result<void> WebviewWindow::navigate(const std::string& url) const {
  // The URL is copied into the job for the same reason.
  return on_main<void>(core_, label_, [url](AppCore& core, const std::string& label) {
    return core.navigate_window(label, url);
  });
}

Result<std::string> WebviewWindow::url() const {
  return on_main<std::string>(core_, label_,
                              [](AppCore& core, const std::string& label) { return core.window_url(label); });
}

Result<void> WebviewWindow::show() const {
  return on_main<void>(core_, label_, [](AppCore& core, const std::string& label) { return core.show_window(label); });
}

Result<void> WebviewWindow::focus() const {
  return on_main<void>(core_, label_,
                       [](AppCore& core, const std::string& label) { return core.focus_window(label); });
}

Result<void> WebviewWindow::unminimize() const {
  return on_main<void>(core_, label_,
                       [](AppCore& core, const std::string& label) { return core.unminimize_window(label); });
}

Result<void> WebviewWindow::set_title(const std::string& title) const {
  return on_main<void>(core_, label_, [title](AppCore& core, const std::string& label) {
    return core.set_window_title(label, title);
  });
}

Result<void> WebviewWindow::close() const {
  return on_main<void>(core_, label_,
                       [](AppCore& core, const std::string& label) { return core.close_window(label); });
}

// Existence is checked on the calling thread. On the main thread the script runs at once and its
// result is returned; otherwise only the result of posting comes back, and any evaluation error is
// dropped.
Result<void> WebviewWindow::eval_script(std::string script) const {
  if (!core_->has_window(label_)) return fail("window " + label_ + " does not exist");
  if (core_->on_main_thread()) return core_->evaluate_script(label_, script);
  // Fire and forget: handed to the main thread, not waited for.
  return core_->post_to_main([core = core_, label = label_, script = std::move(script)] {
    (void)core->evaluate_script(label, script);
  });
}

// Refuses off the main thread before asking the core, so the core is only asked on the main
// thread.
Result<void*> WebviewWindow::native_window() const {
  if (!core_->on_main_thread()) return fail("the native window is only available on the main thread");
  return core_->native_window(label_);
}

Result<objc::id> WebviewWindow::ns_window() const {
  if (!core_->on_main_thread()) return fail("the NSWindow is only available on the main thread");
  return core_->ns_window(label_);
}

// Only collects settings; nothing is created until build.
WindowBuilder::WindowBuilder(std::shared_ptr<AppCore> core, std::string label, WebviewUrl url)
    : core_(std::move(core)) {
  settings_.label = std::move(label);
  settings_.url = std::move(url);
}

WindowBuilder& WindowBuilder::title(std::string title) {
  settings_.title = std::move(title);
  return *this;
}

WindowBuilder& WindowBuilder::inner_size(int width, int height) {
  settings_.inner_size = {width, height};
  return *this;
}

WindowBuilder& WindowBuilder::min_inner_size(int width, int height) {
  settings_.min_inner_size = Size{width, height};
  return *this;
}

WindowBuilder& WindowBuilder::center() {
  settings_.centered = true;
  return *this;
}

WindowBuilder& WindowBuilder::resizable(bool resizable) {
  settings_.resizable = resizable;
  return *this;
}

WindowBuilder& WindowBuilder::visible(bool visible) {
  settings_.visible = visible;
  return *this;
}

WindowBuilder& WindowBuilder::title_bar_style(TitleBarStyle style) {
  settings_.title_bar_style = style;
  return *this;
}

WindowBuilder& WindowBuilder::initialization_script(std::string source, bool main_frame_only) {
  // Each call appends one script, so scripts accumulate in call order.
  settings_.initialization_scripts.push_back({std::move(source), main_frame_only});
  return *this;
}

WindowBuilder& WindowBuilder::on_document_title_changed(DocumentTitleHandler handler) {
  settings_.on_document_title_changed = std::move(handler);
  return *this;
}

Result<WebviewWindow> WindowBuilder::build() const {
  // The label is checked on the calling thread, and a bad label fails without a trip to the main
  // thread.
  if (auto valid = check_window_label(settings_.label); !valid) return std::move(valid).take_error();
  auto built = core_->call_on_main<void>(
      [core = core_, settings = settings_] { return core->create_window(settings); });
  if (!built) return std::move(built).take_error();
  // A handle is returned only after creation succeeded on the main thread.
  return WebviewWindow(core_, settings_.label);
}

App::App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

void App::run(RunEventHandler handler) const {
  core_->run(std::move(handler));
}

const PackageInfo& App::package_info() const { return core_->settings().package; }

Result<std::string> App::data_dir() const { return resolve_data_dir(core_->settings().package.identifier); }

StateStore& App::states() const { return core_->states(); }

Result<void> App::emit(std::string_view event, std::string payload_json) const {
  return core_->emit(event, std::move(payload_json), std::nullopt, AppCore::EventSource::App);
}

Result<void> App::emit_to(std::string_view webview_label, std::string_view event, std::string payload_json) const {
  return core_->emit(event, std::move(payload_json), webview_label, AppCore::EventSource::App);
}

Result<EventId> App::listen(std::string event, EventHandler handler) const {
  return core_->listen(std::move(event), std::move(handler));
}

void App::unlisten(EventId id) const { core_->events().remove(id); }

bool App::wait_for_page_listener(std::string_view event, std::chrono::milliseconds limit) const {
  return core_->events().wait_for_page_listener(event, limit);
}

Result<void> App::run_on_main_thread(std::function<void()> job) const { return core_->run_on_main(std::move(job)); }

bool App::on_main_thread() const { return core_->on_main_thread(); }

std::optional<WebviewWindow> App::get_webview_window(std::string_view label) const {
  std::string name(label);
  // Existence is checked now only; the window may close later, and the handle does not prevent it.
  if (!core_->has_window(name)) return std::nullopt;
  return WebviewWindow(core_, std::move(name));
}

WindowBuilder App::window_builder(std::string label, WebviewUrl url) const {
  return WindowBuilder(core_, std::move(label), std::move(url));
}

Runtime& App::runtime() const { return core_->runtime(); }

Result<void> App::open_with_default(const std::string& target) const { return core_->open_with_default(target); }

Result<void> App::pick_folder(std::string window_label, std::string title, FolderPicked done) const {
  // The plugin check runs on the calling thread; the folder arrives later through done, so this
  // result only tells whether the job was handed to the main thread.
  if (core_->plugin(Plugin::Kind::Dialog) == nullptr) return fail("the dialog plugin is not registered");
  return core_->run_on_main([core = core_, window_label = std::move(window_label), title = std::move(title),
                             done = std::move(done)]() mutable {
    FileDialogRequest request;
    request.mode = FileDialogRequest::Mode::OpenFolder;
    request.title = std::move(title);
    request.window_label = std::move(window_label);
    request.in_front_of_window = false;
    core->ask_file_dialog(
        std::move(request),
        [done](std::vector<std::string> paths) {
          // Only the first path is used, and an empty list gives nullopt.
          done(paths.empty() ? std::nullopt : std::optional<std::string>(std::move(paths.front())));
        },
        [done](const std::string& reason) { done(fail(reason)); });
  });
}

void App::request_exit(std::optional<int> exit_code) const { core_->request_exit(exit_code); }

Result<std::string> App::primary_display_description() const {
  // The description is built on the main thread, and the caller gets its result.
  return core_->call_on_main<std::string>([] { return native_primary_display_description(); });
}

AppBuilder& AppBuilder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

AppBuilder& AppBuilder::on_page_load(PageLoadHook hook) {
  page_load_ = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandDispatcher dispatcher) {
  dispatcher_ = std::move(dispatcher);
  return *this;
}

Result<App> AppBuilder::build(AppSettings settings) {
  auto core = make_native_core(std::move(settings), plugins_, page_load_, setup_, dispatcher_);
  // A failure to make the core comes back as its error, and no App is made.
  if (!core) return std::move(core).take_error();
  return App(std::move(*core));
}

Invocation::Invocation(std::string command, Json args, App app, std::string window_label, std::string webview_label,
                       PageOrigin origin, Responder responder, AccessEntries access_entries)
    : command_(std::move(command)),
      args_(std::move(args)),
      app_(std::move(app)),
      window_label_(std::move(window_label)),
      webview_label_(std::move(webview_label)),
      origin_(std::move(origin)),
      responder_(std::move(responder)),
      access_entries_(std::move(access_entries)) {}

}  // namespace harlune::platform
