/*
 * Sends a desktop notice in two asynchronous steps. ShowDesktopNotice traces the notice, copies
 * summary and body into a heap Notice and asks GLib for the session bus. The bus callback takes
 * the Notice back and has Notify call the notification service's Notify method without waiting.
 * That call's reply callback only frees the reply or traces the error.
 */
#include "session/desktop_notices.h"

#include <gio/gio.h>

#include <memory>

#include "session/session_trace.h"

namespace session {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kAppName = "Quorin7";
// -1 as the expire timeout leaves it to the service to decide how long the notice stays.
constexpr gint32 kServiceTimeout = -1;  // the service's own time

void Notify(GDBusConnection* bus, const std::string& summary, const std::string& body) {
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Urgency 1 is the notification spec's normal level, between low (0) and critical (2).
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
  // Arguments in the order of the Notify signature: app name, replaces-id 0 (always a new notice),
  // icon name, summary, body, no actions (null for the empty string array), the hints and the
  // timeout. The returned notice id is not used.
  g_dbus_connection_call(bus, kService, kPath, kService, "Notify",
                         g_variant_new("(susssasa{sv}i)", kAppName, 0u, "dialog-warning", summary.c_str(), body.c_str(),
                                       nullptr, &hints, kServiceTimeout),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         +[](GObject* source, GAsyncResult* result, gpointer) {
                           GError* error = nullptr;
                           if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error)) {
                             g_variant_unref(reply);
                           } else {
                             Trace(std::string("the notification service did not show a notice: ") + error->message);
                             g_error_free(error);
                           }
                         },
                         nullptr);
}

}  // namespace

void ShowDesktopNotice(const std::string& summary, const std::string& body) {
  Trace("notice: " + summary + ": " + body);
  struct Notice {
    std::string summary;
    std::string body;
  };
  g_bus_get(G_BUS_TYPE_SESSION, nullptr,
            +[](GObject*, GAsyncResult* result, gpointer data) {
              // Ownership is taken first, so the copied strings are freed on the error path too.
              std::unique_ptr<Notice> notice(static_cast<Notice*>(data));
              GError* error = nullptr;
              GDBusConnection* bus = g_bus_get_finish(result, &error);
              if (!bus) {
                Trace(std::string("no session bus for a notice: ") + error->message);
                g_error_free(error);
                return;
              }
              Notify(bus, notice->summary, notice->body);
              // Releases the reference that g_bus_get_finish returned.
              g_object_unref(bus);
            },
            new Notice{summary, body});
}

}  // namespace session
