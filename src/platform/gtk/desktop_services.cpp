// The desktop's own services: file and message dialogs, and the default opener.
//
// No dialog is modal. A modal one holds GTK's grab, under which the close control of
// its window is dead and the window manager's close request is dropped, so a page
// that kept dialogs coming would hold the window. They stand in front of their window
// (transient for it), one at a time (its dialog queue), and end with the application.

#include "platform/gtk/gtk_core.hpp"

namespace harlune::platform::gtk {

namespace {

void on_file_dialog_response(GtkNativeDialog* dialog, int response, gpointer data) {
  auto* done = static_cast<FileDialogDone*>(data);
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = files; item != nullptr; item = item->next) {
      GFile* file = G_FILE(item->data);
      char* path = g_file_get_path(file);
      // A folder without a local path (a remote mount) is given as its URI.
      char* text = path != nullptr ? path : g_file_get_uri(file);
      paths.emplace_back(text);
      g_free(text);
    }
    g_slist_free_full(files, g_object_unref);
  }
  (*done)(std::move(paths));
  // Not inside its own signal emission.
  g_idle_add(
      +[](gpointer chooser) {
        g_object_unref(chooser);
        return G_SOURCE_REMOVE;
      },
      dialog);
}

void free_file_dialog_done(gpointer data, GClosure*) { delete static_cast<FileDialogDone*>(data); }

struct DialogTexts {
  const char* title;
  const char* accept;
};

DialogTexts texts_for(FileDialogRequest::Mode mode) {
  switch (mode) {
    case FileDialogRequest::Mode::OpenFolder:
      return {"Choose folder", "_Select"};
    case FileDialogRequest::Mode::Save:
      return {"Save", "_Save"};
    default:
      return {"Open", "_Open"};
  }
}

}  // namespace

void GtkCore::show_native_file_dialog(FileDialogRequest request, FileDialogDone done) {
  GtkWindow* parent = request.in_front_of_window ? parent_window(request.window_label) : nullptr;
  const GtkFileChooserAction action = request.mode == FileDialogRequest::Mode::OpenFolder
                                          ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                      : request.mode == FileDialogRequest::Mode::Save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
  const DialogTexts texts = texts_for(request.mode);
  const char* title = request.title.empty() ? texts.title : request.title.c_str();
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title, parent, action, texts.accept, "_Cancel");
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), FALSE);
  gtk_file_chooser_set_select_multiple(files, request.multiple);
  if (request.mode == FileDialogRequest::Mode::Save) gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  if (request.default_path) {
    const char* path = request.default_path->c_str();
    if (g_file_test(path, G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(files, path);
    } else if (request.mode == FileDialogRequest::Mode::Save) {
      char* name = g_path_get_basename(path);
      char* folder = g_path_get_dirname(path);
      if (g_file_test(folder, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(files, folder);
      gtk_file_chooser_set_current_name(files, name);
      g_free(name);
      g_free(folder);
    } else {
      gtk_file_chooser_set_filename(files, path);
    }
  }
  for (const auto& filter : request.filters) {
    GtkFileFilter* file_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(file_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      gtk_file_filter_add_pattern(file_filter, ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(files, file_filter);  // takes the floating reference
  }
  g_signal_connect_data(chooser, "response", G_CALLBACK(on_file_dialog_response),
                        new FileDialogDone(std::move(done)), free_file_dialog_done, GConnectFlags{});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void GtkCore::show_native_message_dialog(MessageDialogRequest request, std::function<void()> done) {
  const GtkMessageType type = request.kind == MessageDialogRequest::Kind::Error     ? GTK_MESSAGE_ERROR
                              : request.kind == MessageDialogRequest::Kind::Warning ? GTK_MESSAGE_WARNING
                                                                                    : GTK_MESSAGE_INFO;
  GtkWidget* dialog = gtk_message_dialog_new(parent_window(request.window_label), GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                             GTK_BUTTONS_OK, "%s", request.message.c_str());
  if (!request.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* shown, int, gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        gtk_widget_destroy(GTK_WIDGET(shown));
      }),
      new std::function<void()>(std::move(done)),
      +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags{});
  gtk_widget_show(dialog);
}

Result<void> GtkCore::default_open(const std::string& target) {
  std::string uri = target;
  // Text without a scheme is a path, made absolute against the working directory.
  if (g_uri_peek_scheme(target.c_str()) == nullptr) {
    GFile* file = g_file_new_for_commandline_arg(target.c_str());
    char* file_uri = g_file_get_uri(file);
    uri = file_uri;
    g_free(file_uri);
    g_object_unref(file);
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = error->message;
    g_error_free(error);
    return fail(message);
  }
  return {};
}

}  // namespace harlune::platform::gtk
