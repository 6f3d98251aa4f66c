#pragma once
// The tray icon as a StatusNotifierItem (org.kde.StatusNotifierItem, registered with
// org.kde.StatusNotifierWatcher on the session bus): the D-Bus tray of KDE, of GNOME with the
// AppIndicator extension and of most panels. It is an item of our own over GDBus, not an
// indicator library's, because the tray's rules tell clicks apart: Activate (the host's primary
// click) is the icon's double click, which opens the preferences; ContextMenu is its right
// click, which opens the tray menu; SecondaryActivate and Scroll do nothing.
//
// The menu is also exported as com.canonical.dbusmenu (the item's Menu), for hosts that draw it
// themselves: it holds the popup the control program is tracking. When a host is about to show
// it (AboutToShow of the root) and none is open, the item clicks the icon with the right button,
// as a person would, and answers once the control program's popup has arrived (at most
// kPopupWait later). A popup opened so is the host's to draw; the item reports the person's
// choice (Event "clicked") and the menu's closing (Event "closed" of the root) as a person's input.
//
// Threads: the GTK thread only.
#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "framework/backend/screen/person_input.h"
#include "framework/ui/menu.h"
#include "framework/ui/notify_icon.h"

namespace session {

inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kMenuPath = "/MenuBar";
inline constexpr std::chrono::milliseconds kPopupWait{1000};

class StatusNotifierItem {
 public:
  StatusNotifierItem(GDBusConnection* bus, std::function<void(const framework::PersonInput&)> give);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Registers the item with the watcher (again when a watcher appears).
  void Register();
  // The icon and tip shown.
  void Show(const framework::NotifyIcon& icon);
  // The popup the control program is tracking (none: nullopt).
  void ShowPopup(const std::optional<framework::OpenPopup>& popup);
  // Whether the popup `serial` is drawn by the host (it was opened for the exported menu).
  bool HostsPopup(std::uint64_t serial) const { return serial != 0 && serial == hosted_serial_; }

 private:
  static void OnItemCall(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                         const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* OnItemProperty(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                                  const gchar* property, GError** error, gpointer self);
  static void OnMenuCall(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                         const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* OnMenuProperty(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                                  const gchar* property, GError** error, gpointer self);
  static gboolean OnPopupWaitOver(gpointer self);
  static gboolean OnMenuClosed(gpointer self);

  void Give(framework::PersonInput input);
  void Emit(const char* path, const char* interface, const char* signal, GVariant* parameters);
  // The menu's layout below item `id` as dbusmenu's (ia{sv}av).
  GVariant* Layout(int id) const;
  GVariant* Properties(int id) const;
  // AboutToShow of the root: true when the layout will change.
  bool AboutToShowRoot(GDBusMethodInvocation* invocation);
  void AnswerAboutToShow(bool changed);
  void HandleEvent(int id, const std::string& event);

  GDBusConnection* bus_;
  std::function<void(const framework::PersonInput&)> give_;
  std::string name_;
  guint name_id_ = 0;
  guint item_object_ = 0;
  guint menu_object_ = 0;
  framework::NotifyIcon icon_;
  // The popup shown in the exported menu, and its items by dbusmenu id (1, 2, ... in order).
  std::optional<framework::OpenPopup> popup_;
  std::map<int, const framework::MenuItem*> items_;
  std::uint32_t revision_ = 1;
  std::uint64_t hosted_serial_ = 0;
  std::uint64_t last_serial_ = 0;         // the newest popup seen
  GDBusMethodInvocation* about_to_show_ = nullptr;  // waiting for the popup
  guint popup_wait_ = 0;
  guint menu_closed_ = 0;
};

}  // namespace session
