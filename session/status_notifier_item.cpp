/*
 * Publishes a tray icon on the session bus as two GDBus objects: a StatusNotifierItem whose
 * properties describe the icon and whose Activate and ContextMenu calls become icon clicks, and a
 * dbusmenu object that serves the items of the popup currently tracked. The constructor registers
 * both objects and owns a per-process bus name, and once the name is owned Register announces it
 * to the watcher. Show and ShowPopup bring state in and emit change signals. Incoming calls read
 * that state through Properties and Layout and send a person's input back through Give. A root
 * AboutToShow can be held open until ShowPopup brings a popup or a timer answers it.
 */
#include "session/status_notifier_item.h"

#include <unistd.h>

#include "framework/backend/gtk/gtk_control_view.h"
#include "framework/backend/gtk/gtk_images.h"
#include "session/session_trace.h"

namespace session {
namespace {

using framework::PersonInput;

// Used when emitting signals, so they must match the interface names in the XML below.
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// Parsed by RegisterObject, which exports only the first interface of the node.
constexpr const char* kItemXml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

constexpr const char* kMenuXml = R"xml(
<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// How long a "closed" of the menu waits for a "clicked" the host may send after it.
constexpr guint kClosedGraceMs = 100;

// Returns the registration id, which is 0 when registration fails; the destructor skips 0 ids. The
// failure is traced rather than thrown, so a missing object leaves the rest of the item working.
guint RegisterObject(GDBusConnection* bus, const char* xml, const char* path, const GDBusInterfaceVTable& vtable,
                     gpointer self) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  GError* error = nullptr;
  // Each XML here declares exactly one interface, so index 0 is the whole description.
  const guint id = g_dbus_connection_register_object(bus, path, node->interfaces[0], &vtable, self, nullptr, &error);
  if (error) {
    Trace(std::string("cannot export ") + path + ": " + error->message);
    g_error_free(error);
  }
  g_dbus_node_info_unref(node);
  return id;
}

// The icon at the sizes hosts ask for, as ARGB32 in network byte order.
GVariant* IconPixmaps(const framework::NotifyIcon& icon) {
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  // A size that cannot be loaded is skipped, so the array can be shorter or empty.
  for (int size : {16, 22, 32}) {
    GdkPixbuf* picture = framework::LoadIconPixbuf(static_cast<std::uint32_t>(icon.icon), size);
    if (!picture) continue;
    // Guarantees 4 bytes per pixel for the loop below. The extra ref on the alpha branch lets both
    // branches end with one unref of rgba and one of picture.
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(picture) ? GDK_PIXBUF(g_object_ref(picture)) : gdk_pixbuf_add_alpha(picture, FALSE, 0, 0, 0);
    const int width = gdk_pixbuf_get_width(rgba), height = gdk_pixbuf_get_height(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    GVariantBuilder bytes;
    g_variant_builder_init(&bytes, G_VARIANT_TYPE("ay"));
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // The row offset uses the rowstride because rows can be padded beyond width * 4 bytes.
        const guchar* p = pixels + y * stride + x * 4;
        // Reorders RGBA to A,R,G,B. For example, pixel R=10 G=20 B=30 A=255 is written as
        // 255,10,20,30, which is ARGB32 read big-endian.
        for (guchar byte : {p[3], p[0], p[1], p[2]}) g_variant_builder_add(&bytes, "y", byte);
      }
    }
    g_variant_builder_add(&pixmaps, "(iiay)", width, height, &bytes);
    g_object_unref(rgba);
    g_object_unref(picture);
  }
  return g_variant_builder_end(&pixmaps);
}

// An empty a(iiay), for pixmap properties and tooltip pictures that have nothing to show.
GVariant* NoPixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

// The pid and the fixed "-1" give one name per process, so a second instance in the same process
// would ask for the same name.
StatusNotifierItem::StatusNotifierItem(GDBusConnection* bus, std::function<void(const PersonInput&)> give)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      give_(std::move(give)),
      name_("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1") {
  // The vtables are static and shared by every instance; `this`, passed as user data, tells the
  // callbacks which item they serve.
  static const GDBusInterfaceVTable item_vtable{OnItemCall, OnItemProperty, nullptr, {}};
  static const GDBusInterfaceVTable menu_vtable{OnMenuCall, OnMenuProperty, nullptr, {}};
  item_object_ = RegisterObject(bus_, kItemXml, kItemPath, item_vtable, this);
  menu_object_ = RegisterObject(bus_, kMenuXml, kMenuPath, menu_vtable, this);
  // Name ownership is asynchronous: Register runs only from the acquired callback, so the watcher
  // is never told of a name not yet owned. No name-lost handler is given.
  name_id_ = g_bus_own_name_on_connection(
      bus_, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<StatusNotifierItem*>(self)->Register(); }, nullptr,
      this, nullptr);
}

// Answers a held AboutToShow first so that the host gets a reply. The timer sources are removed
// because their callbacks use `this`.
StatusNotifierItem::~StatusNotifierItem() {
  AnswerAboutToShow(false);
  for (guint source : {popup_wait_, menu_closed_})
    if (source) g_source_remove(source);
  if (name_id_) g_bus_unown_name(name_id_);
  for (guint object : {item_object_, menu_object_})
    if (object) g_dbus_connection_unregister_object(bus_, object);
  g_object_unref(bus_);
}

// The reply callback only traces and never touches the item, so nothing needs cancelling if the
// item is destroyed before the reply arrives.
void StatusNotifierItem::Register() {
  g_dbus_connection_call(
      bus_, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) {
          Trace("the tray icon is registered with the status notifier watcher");
          g_variant_unref(reply);
        } else {
          Trace(std::string("the status notifier watcher refused the tray icon: ") + error->message);
          g_error_free(error);
        }
      },
      nullptr);
}

// Every input is stamped with the icon's owner window before it leaves the item.
void StatusNotifierItem::Give(PersonInput input) {
  input.window = icon_.owner;
  give_(input);
}

// A null destination broadcasts the signal to every listener.
void StatusNotifierItem::Emit(const char* path, const char* interface, const char* signal, GVariant* parameters) {
  g_dbus_connection_emit_signal(bus_, nullptr, path, interface, signal, parameters, nullptr);
}

// The comparisons must run before icon_ is overwritten. A new tip emits both NewTitle and
// NewToolTip because Title and ToolTip are both read from tip.
void StatusNotifierItem::Show(const framework::NotifyIcon& icon) {
  const bool new_icon = icon.icon != icon_.icon;
  const bool new_tip = icon.tip != icon_.tip;
  icon_ = icon;
  if (new_icon) Emit(kItemPath, kItemInterface, "NewIcon", nullptr);
  if (new_tip) {
    Emit(kItemPath, kItemInterface, "NewTitle", nullptr);
    Emit(kItemPath, kItemInterface, "NewToolTip", nullptr);
  }
}

// Serial 0 stands for "no popup". A call carrying the same serial as the current one is a no-op,
// so ids and the revision stay stable.
void StatusNotifierItem::ShowPopup(const std::optional<framework::OpenPopup>& popup) {
  const std::uint64_t serial = popup ? popup->serial : 0;
  if (serial == (popup_ ? popup_->serial : 0)) return;
  popup_ = popup;
  items_.clear();
  if (popup_) {
    // Ids in depth-first order; the popup's menu is a copy that lives as long as popup_.
    int next = 0;
    // Numbering example: menu [A, B → [C, D], E] gives A=1, B=2, C=3, D=4, E=5. The stored
    // pointers point into popup_'s menu and stay valid until popup_ is replaced.
    std::function<void(const framework::Menu&)> number = [&](const framework::Menu& menu) {
      for (const framework::MenuItem& item : menu.items()) {
        items_[++next] = &item;
        if (item.submenu) number(*item.submenu);
      }
    };
    number(*popup_->menu);
  }
  // The revision is bumped for every change, including the popup closing; parent 0 in
  // LayoutUpdated tells hosts to refetch the whole tree.
  ++revision_;
  Emit(kMenuPath, kMenuInterface, "LayoutUpdated", g_variant_new("(ui)", revision_, 0));
  // Only a popup newer than every one seen before answers a held AboutToShow; that popup is marked
  // host-drawn through hosted_serial_.
  if (popup_ && popup_->serial > last_serial_ && about_to_show_) {
    hosted_serial_ = popup_->serial;
    AnswerAboutToShow(true);
  }
  // last_serial_ never decreases, so reshowing an older popup cannot answer a later AboutToShow.
  if (popup_) last_serial_ = std::max(last_serial_, popup_->serial);
}

// Root id 0 carries only children-display. An unknown id yields an empty dictionary rather than an
// error.
GVariant* StatusNotifierItem::Properties(int id) const {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  if (id == 0) {
    g_variant_builder_add(&properties, "{sv}", "children-display", g_variant_new_string("submenu"));
    return g_variant_builder_end(&properties);
  }
  auto found = items_.find(id);
  if (found == items_.end()) return g_variant_builder_end(&properties);
  const framework::MenuItem& item = *found->second;
  if (item.IsSeparator()) {
    g_variant_builder_add(&properties, "{sv}", "type", g_variant_new_string("separator"));
    return g_variant_builder_end(&properties);
  }
  std::string label = framework::MnemonicText(item.text);
  // Text after the first tab is dropped, e.g. "Open\tCtrl+O" becomes "Open". With no tab, find
  // returns npos and the whole label is kept.
  label = label.substr(0, label.find('\t'));
  g_variant_builder_add(&properties, "{sv}", "label", g_variant_new_string(label.c_str()));
  g_variant_builder_add(&properties, "{sv}", "enabled", g_variant_new_boolean(item.IsEnabled()));
  // Only checked items get toggle properties; unchecked items carry none at all.
  if (item.state & framework::MF_CHECKED) {
    g_variant_builder_add(&properties, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
    g_variant_builder_add(&properties, "{sv}", "toggle-state", g_variant_new_int32(1));
  }
  if (item.IsPopup()) g_variant_builder_add(&properties, "{sv}", "children-display", g_variant_new_string("submenu"));
  return g_variant_builder_end(&properties);
}

// Builds the subtree recursively to full depth. Children are matched by scanning items_ for each
// item pointer, which keeps the menu's order. With no popup, the root has no children.
GVariant* StatusNotifierItem::Layout(int id) const {
  const framework::Menu* below = nullptr;
  if (id == 0 && popup_) below = popup_->menu.get();
  else if (auto found = items_.find(id); found != items_.end()) below = found->second->submenu.get();
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (below) {
    for (const framework::MenuItem& item : below->items()) {
      for (const auto& [child_id, child] : items_)
        if (child == &item) g_variant_builder_add(&children, "v", Layout(child_id));
    }
  }
  return g_variant_new("(i@a{sv}av)", id, Properties(id), &children);
}

// Returns true only when the invocation is held for a later answer. An already open popup is
// adopted as host-drawn and answered at once with false.
bool StatusNotifierItem::AboutToShowRoot(GDBusMethodInvocation* invocation) {
  if (popup_) {
    hosted_serial_ = popup_->serial;
    return false;
  }
  // Only one AboutToShow is held at a time, and without an owner window no click is sent.
  if (about_to_show_ || !icon_.owner) return false;
  // A person right-clicks the icon; the control program opens the popup it chooses.
  about_to_show_ = invocation;
  Give({.kind = PersonInput::Kind::kIconClick, .command = icon_.id, .click = framework::IconClick::kRight});
  popup_wait_ = g_timeout_add(static_cast<guint>(kPopupWait.count()), OnPopupWaitOver, this);
  return true;
}

// Removes the timer first so it cannot fire after the answer. This is a no-op when nothing is
// held, so it can be called from the destructor and from ShowPopup alike.
void StatusNotifierItem::AnswerAboutToShow(bool changed) {
  if (popup_wait_) g_source_remove(popup_wait_);
  popup_wait_ = 0;
  if (!about_to_show_) return;
  g_dbus_method_invocation_return_value(about_to_show_, g_variant_new("(b)", changed));
  about_to_show_ = nullptr;
}

// popup_wait_ is cleared before AnswerAboutToShow so that the source being dispatched is not
// removed from inside its own callback.
gboolean StatusNotifierItem::OnPopupWaitOver(gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  item->popup_wait_ = 0;
  item->AnswerAboutToShow(false);
  return G_SOURCE_REMOVE;
}

// Events that arrive with no popup are dropped. A click on a submenu or a separator is ignored,
// because only leaf commands are chosen.
void StatusNotifierItem::HandleEvent(int id, const std::string& event) {
  if (!popup_) return;
  if (event == "clicked") {
    auto found = items_.find(id);
    if (found == items_.end() || found->second->IsPopup() || found->second->IsSeparator()) return;
    Give({.kind = PersonInput::Kind::kPopupChoose, .command = found->second->id, .serial = popup_->serial});
  } else if (event == "closed" && id == 0 && HostsPopup(popup_->serial) && !menu_closed_) {
    menu_closed_ = g_timeout_add(kClosedGraceMs, OnMenuClosed, this);
  }
}

// If a "clicked" during the grace leads the control program to replace or clear popup_, the check
// below fails and no dismiss is sent.
gboolean StatusNotifierItem::OnMenuClosed(gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  item->menu_closed_ = 0;
  // Still open: the host closed it without a choice.
  if (item->popup_ && item->HostsPopup(item->popup_->serial))
    item->Give({.kind = PersonInput::Kind::kPopupDismiss, .serial = item->popup_->serial});
  return G_SOURCE_REMOVE;
}

// Every call gets an empty reply, including SecondaryActivate and Scroll. Clicks are sent only
// while the icon has an owner.
void StatusNotifierItem::OnItemCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                    GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  const std::string name = method;
  if (item->icon_.owner && (name == "Activate" || name == "ContextMenu")) {
    // Activate is the icon's double click, ContextMenu its right click (the tray's rules).
    const auto click = name == "Activate" ? framework::IconClick::kDouble : framework::IconClick::kRight;
    item->Give({.kind = PersonInput::Kind::kIconClick, .command = item->icon_.id, .click = click});
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Names not matched here, such as IconName or AttentionMovieName, fall through to the empty string
// at the end.
GVariant* StatusNotifierItem::OnItemProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                             const gchar* property, GError**, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  const std::string name = property;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string("quorin7");
  if (name == "Title") return g_variant_new_string(item->icon_.tip.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconPixmap") return IconPixmaps(item->icon_);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return NoPixmaps();
  // The ToolTip struct is (icon name, pixmaps, title, text); the tip fills the title.
  if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", NoPixmaps(), item->icon_.tip.c_str(), "");
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  return g_variant_new_string("");  // the icon names: pictures come as pixmaps
}

void StatusNotifierItem::OnMenuCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  const std::string name = method;
  // Parent 0 is always accepted, even with no popup; it then yields a childless root.
  if (name == "GetLayout") {
    gint32 parent = 0;
    // The nullptr targets skip recursionDepth and the property name list, so the whole subtree is
    // always returned with every property.
    g_variant_get(parameters, "(ii@as)", &parent, nullptr, nullptr);
    if (parent != 0 && !item->items_.contains(parent)) {
      g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownId", "no such item");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", item->revision_, item->Layout(parent)));
  } else if (name == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    // Ids that are not known are silently left out of the reply.
    g_variant_get(parameters, "(ai@as)", &ids, nullptr);
    GVariantBuilder found;
    g_variant_builder_init(&found, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id = 0;
    while (g_variant_iter_next(ids, "i", &id))
      if (id == 0 || item->items_.contains(id)) g_variant_builder_add(&found, "(i@a{sv})", id, item->Properties(id));
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &found));
  } else if (name == "GetProperty") {
    gint32 id = 0;
    const gchar* property = nullptr;
    // The &s form borrows the string from parameters, which outlives this call.
    g_variant_get(parameters, "(i&s)", &id, &property);
    GVariant* properties = item->Properties(id);
    // g_variant_ref_sink then unref frees the floating dictionary, while value is a separate
    // reference released after the reply.
    GVariant* value = g_variant_lookup_value(properties, property, nullptr);
    g_variant_unref(g_variant_ref_sink(properties));
    if (!value) {
      g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownProperty", property);
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (name == "Event") {
    gint32 id = 0;
    const gchar* event = nullptr;
    // The event's data and timestamp are skipped.
    g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
    item->HandleEvent(id, event);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(parameters, "(a(isvu))", &events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gint32 id = 0;
    const gchar* event = nullptr;
    while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
      // Unknown ids go to idErrors, and the rest are handled in order. For example, events for ids
      // 0, 99 and 3 with 99 unknown return [99].
      if (id != 0 && !item->items_.contains(id)) g_variant_builder_add(&errors, "i", id);
      else item->HandleEvent(id, event);
    }
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
  } else if (name == "AboutToShow") {
    gint32 id = 0;
    g_variant_get(parameters, "(i)", &id);
    // The root's answer may wait for the popup; its invocation is answered then.
    if (id == 0 && item->AboutToShowRoot(invocation)) return;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (name == "AboutToShowGroup") {
    // Always reports that no item needs an update and no id is in error.
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE("ai"));
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", &none, &errors));
  } else {
    // Any other name gets the standard unknown-method error carrying the method name.
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

// Every answer is constant, so the item is not needed here.
GVariant* StatusNotifierItem::OnMenuProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                             const gchar* property, GError**, gpointer) {
  const std::string name = property;
  if (name == "Version") return g_variant_new_uint32(3);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  // Reached for IconThemePath, the only remaining property, which gets an empty list.
  return g_variant_new_strv(nullptr, 0);  // IconThemePath
}

}  // namespace session
