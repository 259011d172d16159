/*
 * Drives a recording core through handle_invoke, with an access check that admits every call. It
 * first checks that the event and window plugin commands take arguments their types allow and
 * refuse others with a fixed message form. It then checks that a window's dialogs, asked for by
 * three dialog commands and a direct folder pick, are shown one at a time in the order asked. The
 * waiting dialogs are refused once the window is destroyed.
 */
#include <gtest/gtest.h>

#include <memory>

#include "../shell/recording_core.hpp"

namespace harlune::platform {
namespace {

// Returns empty access entries for any command, page and origin, so each invoke gets past the gate
// to the argument checks.
AppSettings admitting_every_invoke() {
  AppSettings settings;
  settings.access_check = [](std::string_view, std::string_view, std::string_view,
                             const PageOrigin&) -> std::optional<AccessEntries> { return AccessEntries(); };
  return settings;
}

// What the event and window commands answer for arguments their types allow and for
// those they do not, through the gate of a core that admits every invoke.
TEST(PlatformCommands, ArgumentsOutsideTheirTypesAreRefused) {
  auto core = std::make_shared<testing::RecordingCore>(admitting_every_invoke(), nullptr);
  // The invokes name the window "main", so it must exist first. start_dragging with a label that
  // matches no window is refused.
  core->add_main_window();

  struct Case {
    const char* command;
    const char* args;
    // An empty error means the row expects an ok reply.
    std::optional<std::string> error;  // none: answered
  };
  // Errors read "invalid args `name` for command `command`: reason". The prefixes are built once
  // and a reason is appended for each row.
  const std::string handler = "invalid args `handler` for command `plugin:event|listen`: ";
  const std::string listen_target = "invalid args `target` for command `plugin:event|listen`: ";
  const std::string emit_target = "invalid args `target` for command `plugin:event|emit_to`: ";
  // Ids must be integers from 0 to 2^53 − 1, the largest integer a JSON double holds exactly. So
  // 9007199254740992, -1, 1.5, the string "1" and the 64-bit maximum are all refused.
  const std::string safe = "expected an integer from 0 to 9007199254740991";
  // An unknown target kind is refused with this list of the accepted kinds. Window needs a string
  // label, while Any and WebviewWindow with a label are answered.
  const std::string kinds = "expected Any, App, AnyLabel, Window, Webview or WebviewWindow";
  const Case cases[] = {
      {"plugin:event|listen", R"({"event":"e","target":{"kind":"Any"},"handler":1})", std::nullopt},
      {"plugin:event|listen", R"({"event":"e","target":{"kind":"Any"},"handler":0})", std::nullopt},
      {"plugin:event|listen", R"({"event":"e","target":{"kind":"Any"},"handler":9007199254740991})", std::nullopt},
      {"plugin:event|listen", R"({"event":"e","target":{"kind":"Any"},"handler":-1})", handler + safe},
      {"plugin:event|listen", R"({"event":"e","target":{"kind":"Any"},"handler":9007199254740992})", handler + safe},
      {"plugin:event|listen", R"({"event":"e","target":{"kind":"Any"},"handler":18446744073709551615})",
       handler + safe},
      {"plugin:event|listen", R"({"event":"e","target":{"kind":"Any"},"handler":1.5})", handler + safe},
      {"plugin:event|listen", R"({"event":"e","target":{"kind":"Any"},"handler":"1"})", handler + safe},
      {"plugin:event|listen", R"({"event":"e","target":{"kind":"Everyone"},"handler":1})",
       listen_target + "unknown kind \"Everyone\": " + kinds},
      {"plugin:event|listen", R"({"event":"e","target":"main","handler":1})",
       listen_target + "expected an object {kind, label}"},
      {"plugin:event|listen", R"({"event":"e","handler":1})", listen_target + "missing required key target"},
      {"plugin:event|unlisten", R"({"event":"e","eventId":-3})",
       "invalid args `eventId` for command `plugin:event|unlisten`: " + safe},
      {"plugin:event|emit_to", R"({"event":"e","target":{"kind":"WebviewWindow","label":"main"}})", std::nullopt},
      {"plugin:event|emit_to", R"({"event":"e","target":{"kind":"Any"}})", std::nullopt},
      {"plugin:event|emit_to", R"({"event":"e","target":"main"})", emit_target + "expected an object {kind, label}"},
      {"plugin:event|emit_to", R"({"event":"e","target":{"kind":"Window"}})",
       emit_target + "kind Window needs a string label"},
      {"plugin:event|emit_to", R"({"event":"e","target":{"label":"main"}})",
       emit_target + "expected an object {kind, label}"},
      {"plugin:window|start_dragging", R"({"label":"main"})", std::nullopt},
      {"plugin:window|start_dragging", R"({})", std::nullopt},
      {"plugin:window|start_dragging", R"({"label":"nope"})",
       "invalid args `label` for command `plugin:window|start_dragging`: no window is labelled nope"},
      {"plugin:window|start_dragging", R"({"label":5})",
       "invalid args `label` for command `plugin:window|start_dragging`: expected a string"},
  };
  for (const auto& c : cases) {
    // Each row gets its own Answers, so a reply left by an earlier row cannot be read as this
    // one's.
    testing::Answers answers;
    core->handle_invoke("main", c.command, Json::parse(c.args), "harlune-app://localhost/index.html",
                       answers.responder(c.command));
    const auto answer = answers.first();
    ASSERT_TRUE(answer.has_value()) << c.command << " " << c.args;
    // ok must be true exactly when no error is expected, and the reply text is printed on a
    // mismatch.
    EXPECT_EQ(answer->reply.ok, !c.error) << c.command << " " << c.args << ": " << answer->reply.text;
    if (c.error) {
      EXPECT_EQ(answer->reply.text, *c.error) << c.command << " " << c.args;
    }
  }
}

// Whichever command asks, a window's dialogs wait in its one line: one shown at a time,
// in the order asked, and the waiting ones refused when the window goes.
TEST(PlatformCommands, AWindowsDialogsComeOneAtATimeWhicheverCommandAsked) {
  // The dialog plugin is registered here, so the dialog commands exist on this core.
  auto core =
      std::make_shared<testing::RecordingCore>(admitting_every_invoke(), nullptr, std::vector<Plugin>{dialog_plugin()});
  core->add_main_window();
  testing::Answers message, open, save, late;
  const auto invoke = [&](testing::Answers& answers, const char* command, const char* args) {
    core->handle_invoke("main", command, Json::parse(args), "harlune-app://localhost/index.html",
                        answers.responder(command));
  };
  const auto answer_text = [](testing::Answers& answers) {
    const auto answer = answers.first();
    return answer ? answer->reply.text : "(no answer)";
  };
  // core->dialogs keeps every dialog ever shown, in order, even after it closes. The list
  // therefore grows by one each time the next waiting dialog appears.
  const auto titles = [&] {
    std::vector<std::string> shown;
    for (const auto& dialog : core->dialogs) shown.push_back(dialog.title);
    return shown;
  };
  invoke(message, "plugin:dialog|message", R"({"message":"Hello","title":"Message"})");
  invoke(open, "plugin:dialog|open", R"({"options":{"title":"Open"}})");
  std::optional<Result<std::optional<std::string>>> picked;
  // pick_folder comes through the core's handle rather than an invoke, yet it joins the same
  // per-window line.
  ASSERT_TRUE(core->handle().pick_folder(
      "main", "Pick", [&](Result<std::optional<std::string>> folder) { picked = std::move(folder); }));
  invoke(save, "plugin:dialog|save", R"({"options":{"title":"Save"}})");
  // Four requests wait, but only the first, Message, is shown.
  EXPECT_EQ(titles(), std::vector<std::string>{"Message"});

  core->dialogs.at(0).close();
  // Closing the message dialog answers the JSON string "Ok" and lets the next in line, Open,
  // appear.
  EXPECT_EQ(answer_text(message), R"("Ok")");
  EXPECT_EQ(titles(), (std::vector<std::string>{"Message", "Open"}));
  core->dialogs.at(1).close();
  // An open dialog closed with nothing picked answers null, and then the folder picker shows.
  EXPECT_EQ(answer_text(open), "null");
  EXPECT_EQ(titles(), (std::vector<std::string>{"Message", "Open", "Pick"}));

  // The picker stands open; the save dialog waits, and is refused when the window goes.
  core->window_destroyed("main");
  // Save never got shown, so it is refused with this text. A request made after the window is gone
  // gets the same refusal.
  EXPECT_EQ(answer_text(save), "the window closed before this dialog could be shown");
  invoke(late, "plugin:dialog|message", R"({"message":"Too late"})");
  EXPECT_EQ(answer_text(late), "the window closed before this dialog could be shown");
  // The picker that was open when the window went gets no callback, and no further dialog appears.
  EXPECT_FALSE(picked.has_value());
  EXPECT_EQ(titles(), (std::vector<std::string>{"Message", "Open", "Pick"}));
}

}  // namespace
}  // namespace harlune::platform
