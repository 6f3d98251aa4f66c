/*
 * Draws one dialog as an undecorated top-level GTK window laid out from the model's rectangles: a
 * frame surface, an optional caption with title and close button, an optional menu bar, and a
 * GtkLayout client area holding one GtkControlView per control. Update applies each WindowSnapshot
 * (title, position, size, menu, controls, visibility, focus) with updating_ raised, so the
 * configure and focus handlers do not send those changes back. Key presses, close requests, drags,
 * moves and focus changes become PersonInput for the model through links_.give, stamped with the
 * dialog's handle; closing is left to the model.
 */
#include "framework/backend/gtk/gtk_dialog_view.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <functional>

#include "framework/backend/gtk/gtk_menu_builder.h"
#include "framework/ui/window_styles.h"

namespace framework {
namespace {

// The caption strip's height in pixels, below the frame's top border.
constexpr int kCaptionHeight = 19;

// Every bit of WS_CAPTION must be set, not just one of them.
bool HasCaption(std::uint32_t style) { return (style & WS_CAPTION) == WS_CAPTION; }

}  // namespace

GtkDialogView::GtkDialogView(const GtkScreenLinks& links, const WindowSnapshot& window, const Menu* menu_bar)
    : links_(links),
      hwnd_(window.hwnd),
      message_box_(window.kind == WindowKind::kMessageBox),
      icon_(window.icon),
      rect_(window.rect) {
  BuildFrame(window);
  // BuildFrame must run first: Update writes into the widgets it creates.
  Update(window, menu_bar);
}

void GtkDialogView::Give(PersonInput input) {
  input.window = hwnd_;
  links_.give(input);
}

GtkDialogView::~GtkDialogView() {
  // The control views go first, while their widgets are still in the client area; destroying the
  // window then takes down the rest.
  controls_.clear();
  gtk_widget_destroy(window_);
}

void GtkDialogView::BuildFrame(const WindowSnapshot& window) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_style_context_add_class(gtk_widget_get_style_context(window_), "q7-dialog");
  int width = window.rect.Width();
  gtk_window_move(GTK_WINDOW(window_), window.rect.left, window.rect.top);

  GtkWidget* surface = gtk_fixed_new();
  gtk_widget_set_has_window(surface, TRUE);
  gtk_style_context_add_class(gtk_widget_get_style_context(surface), "q7-frame");
  gtk_container_add(GTK_CONTAINER(window_), surface);

  // The frame's thickness is the client area's left offset; with rect.left 100 and
  // client_rect.left 103, the caption sits at (3, 3) and is 6 pixels narrower than the window.
  int left = window.client_rect.left - window.rect.left;
  int top = window.client_rect.top - window.rect.top;
  int frame = left;
  int caption_bottom = frame;
  if (HasCaption(window.style)) {
    GtkWidget* caption = caption_ = gtk_event_box_new();
    gtk_style_context_add_class(gtk_widget_get_style_context(caption), "q7-caption");
    gtk_widget_set_size_request(caption, width - 2 * frame, kCaptionHeight);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    title_ = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(title_), 0.0f);
    gtk_label_set_ellipsize(GTK_LABEL(title_), PANGO_ELLIPSIZE_END);
    gtk_box_pack_start(GTK_BOX(row), title_, TRUE, TRUE, 4);
    if (window.style & WS_SYSMENU) {
      GtkWidget* close = gtk_button_new_with_label("\u00d7");
      // The close button never takes the focus, so clicking it leaves the keyboard focus on the
      // controls.
      gtk_widget_set_can_focus(close, FALSE);
      gtk_style_context_add_class(gtk_widget_get_style_context(close), "q7-close");
      g_signal_connect(close, "clicked", G_CALLBACK(OnCloseClicked), this);
      gtk_box_pack_end(GTK_BOX(row), close, FALSE, FALSE, 1);
    }
    gtk_container_add(GTK_CONTAINER(caption), row);
    g_signal_connect(caption, "button-press-event", G_CALLBACK(OnDragPress), this);
    gtk_fixed_put(GTK_FIXED(surface), caption, frame, frame);
    caption_bottom = frame + kCaptionHeight;
  }
  // Room left between the caption and the client area becomes the menu bar: a caption ending at 22
  // and a client top of 42 give a 20-pixel bar. Without that room no bar is built, and later menus
  // are not shown.
  if (top > caption_bottom) {
    BuildMenuBar(width - 2 * frame, top - caption_bottom);
    gtk_fixed_put(GTK_FIXED(surface), menu_bar_, frame, caption_bottom);
  }
  // A layout, unlike a fixed container, never grows with a child that wants more than its
  // rectangle: the window keeps the model's size.
  client_ = gtk_layout_new(nullptr, nullptr);
  // Needs client_ to exist: Resize sizes it with the window, caption and bar.
  Resize(window);
  if (!caption_) {
    // No caption: a press on the surface, beside the controls, drags the window.
    for (GtkWidget* area : {surface, client_}) {
      gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK);
      g_signal_connect(area, "button-press-event", G_CALLBACK(OnDragPress), this);
    }
  }
  gtk_fixed_put(GTK_FIXED(surface), client_, left, top);

  // These handlers turn window events into PersonInput; the configure and focus ones check
  // updating_.
  g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKeyPress), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(OnConfigure), this);
  g_signal_connect(window_, "set-focus", G_CALLBACK(OnFocusChanged), this);
  gtk_widget_show_all(surface);
}

void GtkDialogView::Resize(const WindowSnapshot& window) {
  int frame = window.client_rect.left - window.rect.left;
  // The size request stops the window shrinking below the model's size; the resize grows or
  // shrinks it to match.
  gtk_widget_set_size_request(window_, window.rect.Width(), window.rect.Height());
  gtk_window_resize(GTK_WINDOW(window_), window.rect.Width(), window.rect.Height());
  if (caption_) gtk_widget_set_size_request(caption_, window.rect.Width() - 2 * frame, kCaptionHeight);
  if (menu_bar_) {
    int bar_height = 0;
    gtk_widget_get_size_request(menu_bar_, nullptr, &bar_height);
    // The menu bar keeps the height chosen in BuildFrame; only its width follows the window.
    gtk_widget_set_size_request(menu_bar_, window.rect.Width() - 2 * frame, bar_height);
  }
  gtk_widget_set_size_request(client_, window.client_rect.Width(), window.client_rect.Height());
}

void GtkDialogView::BuildMenuBar(int width, int height) {
  menu_bar_ = gtk_menu_bar_new();
  gtk_widget_set_size_request(menu_bar_, width, height);
}

void GtkDialogView::RefreshMenuBar(const Menu* menu_bar) {
  // Skips when there is no bar, when the shown copy equals the model's menu, or when both are
  // absent; otherwise every item is rebuilt.
  if (!menu_bar_ || (shown_bar_ && menu_bar && *shown_bar_ == *menu_bar) || (!shown_bar_ && !menu_bar)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_bar_));
  for (GList* child = children; child; child = child->next) gtk_widget_destroy(GTK_WIDGET(child->data));
  g_list_free(children);
  // A copy is kept to compare with the next snapshot's menu.
  shown_bar_ = menu_bar ? menu_bar->Clone() : nullptr;
  if (!shown_bar_) return;
  FillMenuShell(GTK_MENU_SHELL(menu_bar_), *shown_bar_,
                [this](UINT command) { Give({.kind = PersonInput::Kind::kMenuCommand, .command = command}); });
}

void GtkDialogView::Update(const WindowSnapshot& window, const Menu* menu_bar) {
  // Raised by hand for the whole update, so the configure and focus events it causes are not sent
  // back.
  ++updating_;
  // A window with no title yet also gets one, so even an empty first title is applied.
  if (window.title != title_text_ || !gtk_window_get_title(GTK_WINDOW(window_))) {
    if (title_) gtk_label_set_text(GTK_LABEL(title_), window.title.c_str());
    gtk_window_set_title(GTK_WINDOW(window_), window.title.c_str());
    title_text_ = window.title;
  }
  // Compared with rect_, not the window's position, so a move a person made and MoveModel recorded
  // is not repeated.
  if (window.rect.left != rect_.left || window.rect.top != rect_.top) {
    gtk_window_move(GTK_WINDOW(window_), window.rect.left, window.rect.top);
  }
  if (window.rect.Width() != rect_.Width() || window.rect.Height() != rect_.Height()) Resize(window);
  rect_ = window.rect;
  // A dialog may get its menu after the view was built (a page loading in its initialisation lets
  // the screen be drawn meanwhile), and its items change state.
  RefreshMenuBar(menu_bar);
  UpdateControls(window);
  if (window.visible && !gtk_widget_get_visible(window_)) {
    gtk_widget_show(window_);
    // Presenting raises the newly shown dialog and gives it the input focus.
    gtk_window_present(GTK_WINDOW(window_));
  } else if (!window.visible && gtk_widget_get_visible(window_)) {
    gtk_widget_hide(window_);
  }
  --updating_;
}

void GtkDialogView::UpdateControls(const WindowSnapshot& window) {
  // Views of controls that are gone (or replaced under the same id) go first.
  std::erase_if(controls_, [&window](const std::unique_ptr<GtkControlView>& view) {
    for (const ControlSnapshot& control : window.controls) {
      if (view->Shows(control)) return false;
    }
    return true;
  });
  int focus = 0;
  for (const ControlSnapshot& control : window.controls) {
    // The id of the last focused control wins; 0 when none is focused.
    if (control.focused) focus = control.id;
    auto found = std::find_if(controls_.begin(), controls_.end(),
                              [&control](const auto& view) { return view->Shows(control); });
    if (found != controls_.end()) {
      (*found)->Update(control);
      int x = 0, y = 0;
      // The layout's child properties hold each widget's position; it is moved only when the
      // model's differs.
      gtk_container_child_get(GTK_CONTAINER(client_), (*found)->widget(), "x", &x, "y", &y, nullptr);
      if (x != control.rect.left || y != control.rect.top)
        gtk_layout_move(GTK_LAYOUT(client_), (*found)->widget(), control.rect.left, control.rect.top);
      continue;
    }
    auto view = std::make_unique<GtkControlView>(links_, hwnd_, control);
    if (message_box_ && (control.style & SS_TYPEMASK) == SS_ICON && control.kind == ControlKind::kStatic)
      view->ShowIconNamed(icon_);
    gtk_layout_put(GTK_LAYOUT(client_), view->widget(), control.rect.left, control.rect.top);
    controls_.push_back(std::move(view));
  }
  // Focus is grabbed only when the model's focus changed since last applied, so focus a person
  // moved is not taken back.
  if (focus != model_focus_) {
    model_focus_ = focus;
    for (const auto& view : controls_) {
      if (view->id() == focus) gtk_widget_grab_focus(view->focus_widget());
    }
  }
}

GtkControlView* GtkDialogView::ViewOf(GtkWidget* focus) const {
  for (const auto& view : controls_) {
    // A widget inside a control's outer widget counts as well, such as a tree inside its scrolled
    // window or a drop-down's entry.
    if (focus && (focus == view->focus_widget() || gtk_widget_is_ancestor(focus, view->widget()))) return view.get();
  }
  return nullptr;
}

void GtkDialogView::SetModelFocus(int id) {
  // Recorded before sending, so the next Update finds the focus unchanged and grabs nothing.
  model_focus_ = id;
  Give({.kind = PersonInput::Kind::kFocus, .control = id});
}

void GtkDialogView::MoveModel(int x, int y) {
  // rect_ is updated first, so the next configure event and the next Update find the window
  // already where the model has it.
  rect_ = {x, y, x + rect_.Width(), y + rect_.Height()};
  Give({.kind = PersonInput::Kind::kMove, .x = x, .y = y});
}

gboolean GtkDialogView::OnKeyPress(GtkWidget*, GdkEventKey* event, GtkDialogView* self) {
  // A page has the keys while it has the focus: Enter in its form submits the form.
  GtkControlView* focused = self->ViewOf(gtk_window_get_focus(GTK_WINDOW(self->window_)));
  // FALSE leaves the key to the focused widget.
  if (focused && focused->kind() == ControlKind::kOther) return FALSE;
  switch (event->keyval) {
    case GDK_KEY_Escape:
      self->Give({.kind = PersonInput::Kind::kKey, .key = DialogKey::kEscape});
      return TRUE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter: {
      // Enter on a focused button clicks that button; elsewhere it goes to the dialog as the Enter
      // key, for its default button.
      if (focused && focused->kind() == ControlKind::kButton)
        self->Give({.kind = PersonInput::Kind::kClick, .control = focused->id()});
      else
        self->Give({.kind = PersonInput::Kind::kKey, .key = DialogKey::kEnter});
      return TRUE;
    }
    default:
      // Any other key stays with the focused widget.
      return FALSE;
  }
}

gboolean GtkDialogView::OnDragPress(GtkWidget*, GdkEventButton* event, GtkDialogView* self) {
  // Only a single press of the primary button starts a drag; double clicks and other buttons pass
  // on.
  if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) return FALSE;
  gtk_window_begin_move_drag(GTK_WINDOW(self->window_), static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                             static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

gboolean GtkDialogView::OnDelete(GtkWidget*, GdkEvent*, GtkDialogView* self) {
  self->Give({.kind = PersonInput::Kind::kClose});
  return TRUE;  // the model decides; the window goes when the dialog does
}

void GtkDialogView::OnCloseClicked(GtkButton*, GtkDialogView* self) { self->Give({.kind = PersonInput::Kind::kClose}); }

gboolean GtkDialogView::OnConfigure(GtkWidget*, GdkEventConfigure*, GtkDialogView* self) {
  // A person dragged the window: the model's rectangle follows.
  int x = 0, y = 0;
  // Read from the window rather than the event, and sent only when it differs from rect_ outside
  // an update.
  gtk_window_get_position(GTK_WINDOW(self->window_), &x, &y);
  if (!self->updating_ && (x != self->rect_.left || y != self->rect_.top)) self->MoveModel(x, y);
  // FALSE lets GTK go on handling the event.
  return FALSE;
}

void GtkDialogView::OnFocusChanged(GtkWindow*, GtkWidget* widget, GtkDialogView* self) {
  // A null widget means the window has no focus widget; nothing is sent then.
  if (self->updating_ || widget == nullptr) return;
  GtkControlView* focused = self->ViewOf(widget);
  // Sent only when it differs from the model's focus, so focus the model set is not echoed back.
  if (focused && focused->id() != self->model_focus_) self->SetModelFocus(focused->id());
}

}  // namespace framework
