// The GTK backend in-process on a real X display (run-on-display.sh): the main thread's loops wait
// in GLib and still serve sent messages, a worker thread's dialog is drawn by the GTK thread, and
// what a person does to the widgets reaches the model under the model's rules.
#include "framework/backend/gtk/gtk_backend.h"

#include <gtk/gtk.h>

#include <chrono>
#include <string>
#include <thread>

#include "framework/core/message_loop.h"
#include "framework/core/send_message.h"
#include "tests/framework/dialog_fixture.h"

namespace {

using namespace dialog_testing;
using namespace std::chrono_literals;

class GtkBackendTest : public DialogTest {
 protected:
  static void SetUpTestSuite() { started_ = StartGtkBackend(); }
  void SetUp() override {
    if (!started_) GTEST_SKIP() << "no X display: this tier runs under xvfb-run (tests/gui/run-on-display.sh)";
    DialogTest::SetUp();
  }
  static inline bool started_ = false;
};

GtkWidget* ControlWidget(const std::string& title, int id);

// Runs the main thread's loop (GTK's included) until `condition` holds or 20 s have passed.
bool PumpUntil(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + 20s;
  RunModalLoop([&] { return condition() || std::chrono::steady_clock::now() > deadline; });
  return condition();
}

GtkWidget* FindNamed(GtkWidget* widget, const std::string& name) {
  if (gtk_widget_get_name(widget) == name) return widget;
  GtkWidget* found = nullptr;
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child && !found; child = child->next) found = FindNamed(GTK_WIDGET(child->data), name);
    g_list_free(children);
  }
  return found;
}

// The widget of control `id` in the visible window titled `title`, or null.
GtkWidget* ControlWidget(const std::string& title, int id) {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* window = windows; window && !found; window = window->next) {
    GtkWidget* widget = GTK_WIDGET(window->data);
    const char* text = gtk_window_get_title(GTK_WINDOW(widget));
    if (gtk_widget_get_visible(widget) && text && title == text) found = FindNamed(widget, "control-" + std::to_string(id));
  }
  g_list_free(windows);
  return found;
}

std::string ModelText(HWND dialog, int id) {
  auto window = SnapshotWindow(dialog);
  const ControlSnapshot* control = window ? FindControl(*window, id) : nullptr;
  return control ? control->text : "<none>";
}

TEST_F(GtkBackendTest, SendsAreServedWhileTheMainThreadRunsAModalDialog) {
  LRESULT sum = 0;
  std::thread sender([&sum] {
    HWND dialog = WaitForTemplate(kTestTemplate);
    sum = SendMessage(dialog, kAdd, 40, 2);
    SendMessage(dialog, kFinish, 0, 7);
  });
  TestDialog dialog;
  EXPECT_EQ(dialog.DoModal(), 7);
  sender.join();
  EXPECT_EQ(sum, 42);
}

TEST_F(GtkBackendTest, AWorkerThreadsDialogIsDrawnAndAnsweredThroughItsWidgets) {
  // The window of a dialog of an earlier test goes first.
  ASSERT_TRUE(PumpUntil([] { return ControlWidget("Test Dialog", IDOK) == nullptr; }));
  ModalThread worker([] { return std::make_unique<TestDialog>(); });
  HWND dialog = WaitForTemplate(kTestTemplate);
  ASSERT_TRUE(PumpUntil([] { return ControlWidget("Test Dialog", kDigitsEdit) != nullptr; }));

  struct Typing {
    int id;
    const char* typed;
    const char* kept;  // what the model and then the entry hold
  };
  const Typing typing[] = {
      {kPlainEdit, "abc", "abc"},
      {kDigitsEdit, "12", "12"},
      {kDigitsEdit, "12a", "12"},  // refused: the entry goes back to the model's text
      {kPasswordEdit, "pw", "**"},
  };
  for (const Typing& t : typing) {
    GtkWidget* entry = ControlWidget("Test Dialog", t.id);
    ASSERT_TRUE(GTK_IS_ENTRY(entry)) << t.id;
    gtk_entry_set_text(GTK_ENTRY(entry), t.typed);
    EXPECT_TRUE(PumpUntil([&] {
      return ModelText(dialog, t.id) == t.kept && g_utf8_strlen(gtk_entry_get_text(GTK_ENTRY(entry)), -1) ==
                                                      static_cast<glong>(std::string(t.kept).size());
    })) << t.typed << ": model \"" << ModelText(dialog, t.id) << "\", entry \"" << gtk_entry_get_text(GTK_ENTRY(entry)) << "\"";
  }

  // A radio button clicked by the person becomes the checked one of its group, on both sides.
  gtk_button_clicked(GTK_BUTTON(ControlWidget("Test Dialog", kRadioA)));
  gtk_button_clicked(GTK_BUTTON(ControlWidget("Test Dialog", kRadioB)));
  EXPECT_TRUE(PumpUntil([&] {
    auto window = SnapshotWindow(dialog);
    return window && FindControl(*window, kRadioB)->checked && !FindControl(*window, kRadioA)->checked &&
           !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(ControlWidget("Test Dialog", kRadioA)));
  }));

  // Enter with the focus on a push button clicks that button, not the default one.
  GtkWidget* cancel = ControlWidget("Test Dialog", IDCANCEL);
  gtk_widget_grab_focus(cancel);
  ASSERT_TRUE(PumpUntil([&] { return gtk_widget_has_focus(cancel); }));
  GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
  key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(gtk_widget_get_toplevel(cancel))));
  key->key.keyval = GDK_KEY_Return;
  key->key.time = GDK_CURRENT_TIME;
  gdk_event_set_device(key, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_main_do_event(key);
  gdk_event_free(key);
  EXPECT_EQ(worker.result(), IDCANCEL);
}

}  // namespace
