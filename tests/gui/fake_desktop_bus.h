#pragma once
// A private D-Bus session bus (dbus-daemon --session) with the desktop's services that the session
// program talks to played by the test: the StatusNotifierWatcher of a tray host, which records the
// items that register, and the freedesktop notification service, which records the notices.
//
// Threads: the test's thread; Pump iterates the thread's default GLib context, where the services
// answer.
#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace gui_testing {

struct Notice {
  std::string app;
  std::string summary;
  std::string body;
};

class FakeDesktopBus {
 public:
  FakeDesktopBus();
  ~FakeDesktopBus();
  FakeDesktopBus(const FakeDesktopBus&) = delete;
  FakeDesktopBus& operator=(const FakeDesktopBus&) = delete;

  // The bus's address (DBUS_SESSION_BUS_ADDRESS); empty when the bus could not be started.
  const std::string& address() const { return address_; }
  // Plays the watcher and the notification service.
  void ServeWatcher();
  void ServeNotifications();

  // Iterates the GLib context until `done` or `limit`; the result of `done`.
  bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Calls `method` of `interface` on the registered item's `path`; its reply (null on an error,
  // whose text goes to `error`).
  GVariant* CallItem(const char* path, const char* interface, const char* method, GVariant* parameters,
                     std::string* error = nullptr);
  GVariant* ItemProperty(const char* name);

  const std::vector<std::string>& registered() const { return registered_; }
  const std::vector<Notice>& notices() const { return notices_; }

 private:
  static void OnWatcherCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* OnWatcherProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                     GError**, gpointer self);
  static void OnNotificationsCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  void Serve(const char* name, const char* xml, const char* path, const GDBusInterfaceVTable& vtable);

  std::string folder_;  // the bus's socket folder
  testing_support::Child daemon_;
  std::string address_;
  GDBusConnection* bus_ = nullptr;
  std::vector<guint> objects_;
  std::vector<guint> names_;
  std::vector<std::string> registered_;  // the services that registered, with the sender's name
  std::vector<Notice> notices_;
};

}  // namespace gui_testing
