/*
 * Runs a private dbus-daemon in a fresh temporary folder, connects to it, and lets the test play
 * the tray watcher and the notification service on that one connection. The constructor spawns the
 * daemon and reads the address it prints; on any failure it returns early, leaving `address_`
 * empty. Serve registers an object and owns a well-known name. Incoming calls reach static
 * handlers that get the FakeDesktopBus back as user data and record the registered items and the
 * notices. Replies and name ownership only make progress while Pump iterates the thread's default
 * GLib context. The destructor undoes all of this in reverse.
 */
#include "tests/gui/fake_desktop_bus.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace gui_testing {
namespace {

// Serve exports only the first interface of the node, so each XML here holds exactly one.
constexpr const char* kWatcherXml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)xml";

constexpr const char* kNotificationsXml = R"xml(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg name="app_name" type="s" direction="in"/><arg name="replaces_id" type="u" direction="in"/>
      <arg name="app_icon" type="s" direction="in"/><arg name="summary" type="s" direction="in"/>
      <arg name="body" type="s" direction="in"/><arg name="actions" type="as" direction="in"/>
      <arg name="hints" type="a{sv}" direction="in"/><arg name="expire_timeout" type="i" direction="in"/>
      <arg name="id" type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg name="capabilities" type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg name="name" type="s" direction="out"/><arg name="vendor" type="s" direction="out"/>
      <arg name="version" type="s" direction="out"/><arg name="spec_version" type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg name="id" type="u" direction="in"/></method>
  </interface>
</node>)xml";

}  // namespace

FakeDesktopBus::FakeDesktopBus() {
  // mkdtemp fills in the Xs in place; if it fails, `folder_`, `address_` and `bus_` stay empty or
  // null.
  char folder[] = "/tmp/q7-bus-XXXXXX";
  if (!mkdtemp(folder)) return;
  folder_ = folder;
  const std::string address_file = folder_ + "/address";
  // --print-address to a file: the daemon writes it once it listens.
  daemon_ = testing_support::SpawnProgram(
      "/usr/bin/dbus-daemon", {"--session", "--nofork", "--nopidfile", "--address=unix:tmpdir=" + std::string(folder),
                               "--print-address"},
      address_file);
  // The file can exist but still be empty before the daemon listens, so polling waits for a
  // non-empty first line; a timeout leaves `address_` empty and stops at the next check.
  testing_support::WaitUntil([&] {
    std::ifstream in(address_file);
    std::getline(in, address_);
    return !address_.empty();
  });
  if (address_.empty()) return;
  GError* error = nullptr;
  // MESSAGE_BUS_CONNECTION makes GIO send Hello and get a unique name; owning well-known names in
  // Serve needs that.
  bus_ = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus_) {
    std::fprintf(stderr, "cannot reach the test bus: %s\n", error->message);
    g_error_free(error);
    // Clearing the address is how callers of address() learn that the bus is unusable.
    address_.clear();
  }
}

FakeDesktopBus::~FakeDesktopBus() {
  if (bus_) {
    for (guint name : names_) g_bus_unown_name(name);
    for (guint object : objects_) g_dbus_connection_unregister_object(bus_, object);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  if (daemon_.pid() > 0) {
    daemon_.Kill(SIGTERM);
    daemon_.Wait(std::chrono::seconds(5));
  }
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

void FakeDesktopBus::Serve(const char* name, const char* xml, const char* path, const GDBusInterfaceVTable& vtable) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  // The vtable is kept by address, which is why both callers pass a static one; `this` becomes the
  // handlers' `self`.
  objects_.push_back(g_dbus_connection_register_object(bus_, path, node->interfaces[0], &vtable, this, nullptr, nullptr));
  g_dbus_node_info_unref(node);
  bool owned = false;
  // Ownership is reported asynchronously through the callback, so Serve pumps until it flips
  // `owned`; a client started afterwards then finds the name already taken.
  names_.push_back(g_bus_own_name_on_connection(
      bus_, name, G_BUS_NAME_OWNER_FLAGS_NONE, +[](GDBusConnection*, const gchar*, gpointer flag) { *static_cast<bool*>(flag) = true; },
      nullptr, &owned, nullptr));
  Pump([&] { return owned; });
}

void FakeDesktopBus::ServeWatcher() {
  // Only a getter is given, so every watcher property is read-only.
  static const GDBusInterfaceVTable vtable{OnWatcherCall, OnWatcherProperty, nullptr, {}};
  Serve("org.kde.StatusNotifierWatcher", kWatcherXml, "/StatusNotifierWatcher", vtable);
}

void FakeDesktopBus::ServeNotifications() {
  static const GDBusInterfaceVTable vtable{OnNotificationsCall, nullptr, nullptr, {}};
  Serve("org.freedesktop.Notifications", kNotificationsXml, "/org/freedesktop/Notifications", vtable);
}

void FakeDesktopBus::OnWatcherCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* bus = static_cast<FakeDesktopBus*>(self);
  if (std::string(method) == "RegisterStatusNotifierItem") {
    const gchar* service = nullptr;
    // "&s" borrows the string from `parameters`; pushing it into the vector copies it before the
    // call's variant goes away.
    g_variant_get(parameters, "(&s)", &service);
    bus->registered_.push_back(service);
    // A null destination broadcasts the signal to every listener on the bus.
    g_dbus_connection_emit_signal(bus->bus_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", service), nullptr);
  }
  (void)sender;
  // Both methods get an empty reply, RegisterStatusNotifierHost included, which records nothing.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* FakeDesktopBus::OnWatcherProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                            GError**, gpointer self) {
  auto* bus = static_cast<FakeDesktopBus*>(self);
  const std::string name = property;
  // Any other name, in practice RegisteredStatusNotifierItems, falls through to the array of every
  // recorded service.
  if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (name == "ProtocolVersion") return g_variant_new_int32(0);
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  for (const std::string& item : bus->registered_) g_variant_builder_add(&items, "s", item.c_str());
  return g_variant_builder_end(&items);
}

void FakeDesktopBus::OnNotificationsCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* bus = static_cast<FakeDesktopBus*>(self);
  const std::string name = method;
  if (name == "Notify") {
    const gchar *app = nullptr, *summary = nullptr, *body = nullptr;
    // Null targets skip replaces_id, app_icon, actions, hints and expire_timeout. Each Notify
    // therefore appends, even when it asks to replace an earlier one.
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, nullptr, nullptr, &summary, &body, nullptr, nullptr, nullptr);
    bus->notices_.push_back({app, summary, body});
    // The id is the count after appending: the first notice gets 1, the third gets 3, so no id is
    // 0.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", static_cast<guint32>(bus->notices_.size())));
  } else if (name == "GetCapabilities") {
    // "^as" takes a null-terminated string array.
    const gchar* capabilities[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "test", "1", "1.2"));
  } else {
    // CloseNotification and any other method get an empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

// Each round runs one non-blocking iteration and then sleeps 5 ms; `done` is checked once more
// after the loop, so a condition that became true right at the deadline still counts.
bool FakeDesktopBus::Pump(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    usleep(5000);
  }
  return done();
}

GVariant* FakeDesktopBus::CallItem(const char* path, const char* interface, const char* method, GVariant* parameters,
                                   std::string* error_text) {
  // Calls always go to the most recently registered item; with none, the result is null and
  // `error_text` is left untouched.
  if (registered_.empty()) return nullptr;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus_, registered_.back().c_str(), path, interface, method, parameters,
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (error) {
    if (error_text) *error_text = error->message;
    g_error_free(error);
  }
  return reply;
}

GVariant* FakeDesktopBus::ItemProperty(const char* name) {
  GVariant* reply = CallItem("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  // The "(v)" variant gives its own reference to the inner value, so the reply can be released and
  // the caller owns the result.
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

}  // namespace gui_testing
