/*
 * Builds the GTK widgets for one dialog control from a ControlSnapshot and keeps them in step with
 * later snapshots. Build picks the widgets by ControlKind and style bits and connects the signal
 * handlers; Update then applies each snapshot inside an Updating scope, so the handlers drop the
 * signals its own changes raise. Update remembers what it last applied (text_, items_, selection_,
 * tree_items_, part_edges_) and touches a widget only where the snapshot differs, handing lists,
 * trees, status bars, styled statics and hosted pages to helpers. A person's clicks, typing,
 * selections and expansions become PersonInput, stamped with the dialog and control id, sent
 * through links_.give.
 */
#include "framework/backend/gtk/gtk_control_view.h"

#include <cstdio>

#include "framework/backend/gtk/gtk_images.h"
#include "framework/ui/window_styles.h"

namespace framework {
namespace {

// A scope in which the view's own changes to its widgets are not taken for a person's input.
class Updating {
 public:
  // A count rather than a flag, so nested scopes keep updating_ above zero until the outermost one
  // ends; every signal handler returns at once while it is nonzero.
  explicit Updating(int& counter) : counter_(counter) { ++counter_; }
  ~Updating() { --counter_; }
  Updating(const Updating&) = delete;
  Updating& operator=(const Updating&) = delete;

 private:
  int& counter_;
};

// Drops each '&' that has a character after it and keeps that character: "&&" gives "&",
// "&Options" gives "Options"; a trailing '&' stays as it is.
std::string WithoutMnemonics(const std::string& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    plain += text[i];
  }
  return plain;
}

// Scrollbars appear only when the child outgrows the rectangle; the sunken border frames
// multi-line edits, list boxes and tree views.
GtkWidget* Scrolled(GtkWidget* child) {
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(scrolled), child);
  return scrolled;
}

// One text column bound to column 0 of the model, the only column of both the list and the tree
// stores.
GtkWidget* TextList(GtkTreeModel* model) {
  GtkWidget* view = gtk_tree_view_new_with_model(model);
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view), FALSE);
  // Typed keys belong to the dialog, not to a type-ahead search.
  gtk_tree_view_set_enable_search(GTK_TREE_VIEW(view), FALSE);
  gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(view), -1, "", gtk_cell_renderer_text_new(), "text",
                                              0, nullptr);
  return view;
}

std::string CssColor(std::uint32_t colorref) {
  char text[8];
  // The low byte is red, the next green, the third blue: 0x00336699 gives "#996633". Each part is
  // masked to one byte, so seven characters and the terminator always fit.
  std::snprintf(text, sizeof text, "#%02x%02x%02x", colorref & 0xFF, (colorref >> 8) & 0xFF, (colorref >> 16) & 0xFF);
  return text;
}

std::string EntryText(GtkWidget* entry) { return gtk_entry_get_text(GTK_ENTRY(entry)); }

std::string BufferText(GtkTextBuffer* buffer) {
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  // FALSE leaves hidden characters out; GLib's copy is freed once it is in the std::string.
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  std::string result = text;
  g_free(text);
  return result;
}

// A combo box's rectangle includes its dropped-down list: the closed box takes its own height.
int RequestedHeight(const ControlSnapshot& control) {
  // -1 lets GTK use the combo box's natural height.
  return control.kind == ControlKind::kComboBox ? -1 : control.rect.Height();
}

}  // namespace

// Worked example: "Save &As_" becomes "Save _As__"; "&_" gives "___", an underscore as the
// mnemonic; a trailing '&' is kept unchanged.
std::string MnemonicText(const std::string& text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      result += "__";
    } else if (text[i] == '&' && i + 1 < text.size()) {
      ++i;
      result += text[i] == '&' ? "&" : "_";
      if (text[i] == '_') result += "__";
      else if (text[i] != '&') result += text[i];
    } else {
      result += text[i];
    }
  }
  return result;
}

GtkControlView::GtkControlView(const GtkScreenLinks& links, HWND dialog, const ControlSnapshot& control)
    : links_(links),
      dialog_(dialog), hwnd_(control.hwnd), id_(control.id), kind_(control.kind), style_(control.style) {
  // Build must come first: Update writes to the outer_ and inner_ that it creates.
  Build(control);
  // Takes the floating reference, so the view owns outer_ on its own even after the dialog's
  // layout adds and later drops it; the destructor releases it.
  g_object_ref_sink(outer_);
  // text_ starts empty and selection_ at -2, so the first Update writes the snapshot's state into
  // the fresh widgets.
  Update(control);
}

GtkControlView::~GtkControlView() {
  // The engine's widget belongs to its HTML view, which may outlive this view. A view that went
  // first took its widget out of the frame: the pointer is only compared.
  if (hosted_ && gtk_bin_get_child(GTK_BIN(outer_)) == hosted_) gtk_container_remove(GTK_CONTAINER(outer_), hosted_);
  // Destroying outer_ takes its children with it, which is why a hosted engine widget is taken out
  // first.
  gtk_widget_destroy(outer_);
  g_object_unref(outer_);
  // off_ never has a parent, so only this view destroys it and drops the reference sunk in Build.
  if (off_) {
    gtk_widget_destroy(off_);
    g_object_unref(off_);
  }
  // Each store keeps the reference from its creation; the tree view holds its own.
  if (list_) g_object_unref(list_);
  if (tree_) g_object_unref(tree_);
  if (css_) g_object_unref(css_);
}

void GtkControlView::Build(const ControlSnapshot& control) {
  // inner_ is the widget that does the control's work and takes the focus; outer_ is the one
  // placed in the dialog. For most kinds they are the same widget.
  switch (kind_) {
    case ControlKind::kStatic:
      if ((style_ & SS_TYPEMASK) == SS_BITMAP || (style_ & SS_TYPEMASK) == SS_ICON) {
        // An icon is loaded at 32 pixels; a picture that cannot be loaded leaves an empty image.
        GdkPixbuf* picture = (style_ & SS_TYPEMASK) == SS_ICON ? LoadIconPixbuf(control.image_id, 32)
                                                               : LoadBitmapPixbuf(control.image_id);
        inner_ = picture ? gtk_image_new_from_pixbuf(picture) : gtk_image_new();
        // The image holds its own reference, so this one is dropped.
        if (picture) g_object_unref(picture);
      } else {
        inner_ = gtk_label_new(nullptr);
        // Wraps at words, and inside a word only when a single word is wider than the rectangle;
        // the text starts at the top.
        gtk_label_set_line_wrap(GTK_LABEL(inner_), TRUE);
        gtk_label_set_line_wrap_mode(GTK_LABEL(inner_), PANGO_WRAP_WORD_CHAR);
        gtk_label_set_xalign(GTK_LABEL(inner_), (style_ & SS_TYPEMASK) == SS_CENTER ? 0.5f : 0.0f);
        gtk_label_set_yalign(GTK_LABEL(inner_), 0.0f);
        if ((style_ & SS_TYPEMASK) == SS_CENTER) gtk_label_set_justify(GTK_LABEL(inner_), GTK_JUSTIFY_CENTER);
      }
      gtk_widget_set_halign(inner_, GTK_ALIGN_FILL);
      gtk_widget_set_valign(inner_, GTK_ALIGN_FILL);
      // An event box gives the static a surface of its own to paint a background on.
      outer_ = gtk_event_box_new();
      // Without a window of its own the static paints on the dialog's background; ApplyAppearance
      // turns the window on when the control carries its own colours.
      gtk_event_box_set_visible_window(GTK_EVENT_BOX(outer_), FALSE);
      gtk_container_add(GTK_CONTAINER(outer_), inner_);
      if (style_ & SS_SUNKEN) gtk_style_context_add_class(gtk_widget_get_style_context(outer_), "sunken");
      break;
    case ControlKind::kButton:
      // Created with a mnemonic so that the "_" in labels later set by Update through MnemonicText
      // marks the access key.
      inner_ = outer_ = gtk_button_new_with_mnemonic("");
      g_signal_connect(inner_, "clicked", G_CALLBACK(OnClicked), this);
      break;
    case ControlKind::kCheckBox:
      inner_ = outer_ = gtk_check_button_new_with_mnemonic("");
      g_signal_connect(inner_, "toggled", G_CALLBACK(OnToggled), this);
      break;
    case ControlKind::kRadioButton:
      // Each radio button has a hidden partner in its GTK group, so that the model alone decides
      // which button of a dialog's group is checked, including none.
      off_ = gtk_radio_button_new(nullptr);
      // off_ never goes into a container, so its floating reference is sunk to keep it alive.
      g_object_ref_sink(off_);
      inner_ = outer_ = gtk_radio_button_new_with_mnemonic_from_widget(GTK_RADIO_BUTTON(off_), "");
      // Activating the partner switches inner_ off, so a new radio button starts unchecked until
      // Update applies the snapshot.
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(off_), TRUE);
      g_signal_connect(inner_, "toggled", G_CALLBACK(OnToggled), this);
      break;
    case ControlKind::kGroupBox:
      inner_ = outer_ = gtk_frame_new(nullptr);
      // A group box only labels a region; it never takes the keyboard focus.
      gtk_widget_set_can_focus(inner_, FALSE);
      break;
    case ControlKind::kEdit:
      if (style_ & ES_MULTILINE) {
        inner_ = gtk_text_view_new();
        gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(inner_), GTK_WRAP_WORD_CHAR);
        gtk_text_view_set_editable(GTK_TEXT_VIEW(inner_), (style_ & ES_READONLY) == 0);
        // A text view reports edits through its buffer, so the "changed" signal is connected
        // there.
        g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(inner_)), "changed", G_CALLBACK(OnBufferChanged), this);
        outer_ = Scrolled(inner_);
      } else {
        inner_ = outer_ = gtk_entry_new();
        // A one-character minimum stops the entry's own width request from exceeding the control's
        // rectangle.
        gtk_entry_set_width_chars(GTK_ENTRY(inner_), 1);
        gtk_entry_set_visibility(GTK_ENTRY(inner_), (style_ & ES_PASSWORD) == 0);
        gtk_editable_set_editable(GTK_EDITABLE(inner_), (style_ & ES_READONLY) == 0);
        // Only a hint to input methods: the characters typed are not filtered here.
        if (style_ & ES_NUMBER) gtk_entry_set_input_purpose(GTK_ENTRY(inner_), GTK_INPUT_PURPOSE_DIGITS);
        // Enter belongs to the dialog (its default button).
        gtk_entry_set_activates_default(GTK_ENTRY(inner_), FALSE);
        g_signal_connect(inner_, "changed", G_CALLBACK(OnEntryChanged), this);
      }
      break;
    case ControlKind::kListBox:
      list_ = gtk_list_store_new(1, G_TYPE_STRING);
      inner_ = TextList(GTK_TREE_MODEL(list_));
      g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(inner_)), "changed", G_CALLBACK(OnSelectionChanged), this);
      outer_ = Scrolled(inner_);
      break;
    case ControlKind::kComboBox:
      // A drop-down combo gets an editable entry as its child; the other combo styles offer
      // choosing only.
      inner_ = outer_ = (style_ & CBS_TYPEMASK) == CBS_DROPDOWN ? gtk_combo_box_text_new_with_entry()
                                                                : gtk_combo_box_text_new();
      g_signal_connect(inner_, "changed", G_CALLBACK(OnComboChanged), this);
      if ((style_ & CBS_TYPEMASK) == CBS_DROPDOWN) {
        GtkWidget* entry = gtk_bin_get_child(GTK_BIN(inner_));
        gtk_entry_set_width_chars(GTK_ENTRY(entry), 1);
      }
      break;
    case ControlKind::kTreeView:
      tree_ = gtk_tree_store_new(1, G_TYPE_STRING);
      inner_ = TextList(GTK_TREE_MODEL(tree_));
      // These two handlers veto GTK's own expanding and collapsing and report it to the model
      // instead.
      g_signal_connect(inner_, "test-expand-row", G_CALLBACK(OnTestExpand), this);
      g_signal_connect(inner_, "test-collapse-row", G_CALLBACK(OnTestCollapse), this);
      g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(inner_)), "changed", G_CALLBACK(OnSelectionChanged), this);
      outer_ = Scrolled(inner_);
      break;
    case ControlKind::kStatusBar:
      inner_ = outer_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
      gtk_style_context_add_class(gtk_widget_get_style_context(outer_), "q7-statusbar");
      break;
    case ControlKind::kOther:
      // A host for a view drawn elsewhere: a sunken area that shows the engine's view of the
      // control's HTML view once there is one (HostEngineView), and is blank until then.
      inner_ = outer_ = gtk_frame_new(nullptr);
      gtk_frame_set_shadow_type(GTK_FRAME(outer_), GTK_SHADOW_IN);
      {
        GtkWidget* page = gtk_event_box_new();
        gtk_style_context_add_class(gtk_widget_get_style_context(page), "q7-page");
        gtk_container_add(GTK_CONTAINER(outer_), page);
      }
      break;
  }
  // Named after the control's id, for accessibility tools and tests to find it.
  gtk_widget_set_name(inner_, ("control-" + std::to_string(id_)).c_str());
  // Width follows the rectangle, height follows RequestedHeight; Update repeats this for every
  // later snapshot.
  gtk_widget_set_size_request(outer_, control.rect.Width(), RequestedHeight(control));
  // Shows every child, including the hosting frame's blank page; Update then hides outer_ if the
  // snapshot says so.
  gtk_widget_show_all(outer_);
}

void GtkControlView::ShowIconNamed(const std::string& name) {
  // Only a static built as a picture holds a GtkImage; any other view ignores the call.
  if (!GTK_IS_IMAGE(inner_)) return;
  // "warning", for example, asks the icon theme for "dialog-warning" at dialog size.
  gtk_image_set_from_icon_name(GTK_IMAGE(inner_), ("dialog-" + name).c_str(), GTK_ICON_SIZE_DIALOG);
}

void GtkControlView::Update(const ControlSnapshot& control) {
  // Covers the whole method, so every set_text, set_active or selection change below is ignored by
  // the handlers.
  Updating updating(updating_);
  gtk_widget_set_visible(outer_, control.visible);
  gtk_widget_set_sensitive(outer_, control.enabled);
  gtk_widget_set_size_request(outer_, control.rect.Width(), RequestedHeight(control));
  switch (kind_) {
    case ControlKind::kStatic:
      // ApplyAppearance runs on every update, but it rebuilds nothing while its CSS text is
      // unchanged.
      if (GTK_IS_LABEL(inner_) && control.text != text_) gtk_label_set_text(GTK_LABEL(inner_), control.text.c_str());
      ApplyAppearance(control);
      break;
    case ControlKind::kButton:
    case ControlKind::kCheckBox:
    case ControlKind::kRadioButton:
      if (control.text != text_) gtk_button_set_label(GTK_BUTTON(inner_), MnemonicText(control.text).c_str());
      if (kind_ == ControlKind::kButton) {
        GtkStyleContext* style = gtk_widget_get_style_context(inner_);
        if (control.is_default) gtk_style_context_add_class(style, "q7-default");
        else gtk_style_context_remove_class(style, "q7-default");
      } else if (control.checked != static_cast<bool>(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(inner_)))) {
        // A GTK radio button cannot be switched off on its own; activating the hidden partner
        // unchecks it. Check boxes have no partner and take the value directly.
        if (off_) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(control.checked ? inner_ : off_), TRUE);
        else gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(inner_), control.checked);
      }
      break;
    case ControlKind::kGroupBox:
      if (control.text != text_) {
        // Frame labels show no mnemonics, so the '&' markers are removed; an empty title removes
        // the label widget altogether.
        std::string plain = WithoutMnemonics(control.text);
        gtk_frame_set_label(GTK_FRAME(inner_), plain.empty() ? nullptr : plain.c_str());
      }
      break;
    case ControlKind::kEdit:
      if (GTK_IS_TEXT_VIEW(inner_)) {
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(inner_));
        // Compared with the buffer itself, not text_, so text the person has typed and the model
        // accepted is left untouched.
        if (BufferText(buffer) != control.text) gtk_text_buffer_set_text(buffer, control.text.c_str(), -1);
      } else if (style_ & ES_PASSWORD) {
        // The snapshot shows a password as '*'s, one a character: the entry follows the model's
        // length (its bullets look the same), and keeps a person's own characters otherwise.
        if (g_utf8_strlen(gtk_entry_get_text(GTK_ENTRY(inner_)), -1) != static_cast<glong>(control.text.size()))
          gtk_entry_set_text(GTK_ENTRY(inner_), control.text.c_str());
      } else if (EntryText(inner_) != control.text) {
        // As with the buffer, only a real difference rewrites the entry, so typing the model
        // accepted is not replaced.
        gtk_entry_set_text(GTK_ENTRY(inner_), control.text.c_str());
      }
      break;
    case ControlKind::kListBox:
    case ControlKind::kComboBox:
      UpdateItems(control);
      break;
    case ControlKind::kTreeView:
      UpdateTree(control);
      break;
    case ControlKind::kStatusBar:
      UpdateStatusParts(control);
      break;
    case ControlKind::kOther:
      HostEngineView();
      break;
  }
  // Recorded last, so every comparison above sees the text of the previous snapshot.
  text_ = control.text;
}

void GtkControlView::HostEngineView() {
  // The link is optional and yields no widget until the control's HTML view exists; the frame
  // stays blank until then.
  GtkWidget* engine = links_.page_widget ? links_.page_widget(hwnd_) : nullptr;
  GtkWidget* shown = gtk_bin_get_child(GTK_BIN(outer_));
  if (!engine || engine == shown) return;
  // Whatever the frame showed goes, the blank page or an earlier engine widget.
  if (shown) gtk_container_remove(GTK_CONTAINER(outer_), shown);  // the blank page
  gtk_container_add(GTK_CONTAINER(outer_), engine);
  // Remembered for the destructor, which takes this widget out of the frame before destroying it.
  hosted_ = engine;
}

void GtkControlView::UpdateItems(const ControlSnapshot& control) {
  if (kind_ == ControlKind::kComboBox) {
    GtkComboBoxText* combo = GTK_COMBO_BOX_TEXT(inner_);
    // A changed list rebuilds the items, and the rebuild drops the selection, so selection_ is set
    // to -2 to force the index to be applied again: items changed with selection still 1
    // re-selects row 1.
    if (control.items != items_) {
      gtk_combo_box_text_remove_all(combo);
      for (const std::string& item : control.items) gtk_combo_box_text_append_text(combo, item.c_str());
      selection_ = -2;
    }
    // An index of -1 leaves no entry chosen.
    if (control.selection != selection_) gtk_combo_box_set_active(GTK_COMBO_BOX(combo), control.selection);
    if ((style_ & CBS_TYPEMASK) == CBS_DROPDOWN) {
      GtkWidget* entry = gtk_bin_get_child(GTK_BIN(inner_));
      // The drop-down's text follows the model even when no item is chosen.
      if (EntryText(entry) != control.text) gtk_entry_set_text(GTK_ENTRY(entry), control.text.c_str());
    }
  } else {
    if (control.items != items_) {
      gtk_list_store_clear(list_);
      for (const std::string& item : control.items) gtk_list_store_insert_with_values(list_, nullptr, -1, 0, item.c_str(), -1);
      selection_ = -2;
    }
    if (control.selection != selection_) {
      GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(inner_));
      // Cleared first, so -1 leaves no row selected and only one row is ever selected.
      gtk_tree_selection_unselect_all(selection);
      if (control.selection >= 0) {
        GtkTreePath* path = gtk_tree_path_new_from_indices(control.selection, -1);
        gtk_tree_selection_select_path(selection, path);
        gtk_tree_path_free(path);
      }
    }
  }
  // Recorded for both combo boxes and list boxes, after all widget changes.
  items_ = control.items;
  selection_ = control.selection;
}

namespace {

// Compares only the fields that shape the store (text, depth, children, expansion); two equal
// walks need no rebuild.
bool SameWalk(const std::vector<TreeItemSnapshot>& a, const std::vector<TreeItemSnapshot>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].text != b[i].text || a[i].level != b[i].level || a[i].has_children != b[i].has_children ||
        a[i].expanded != b[i].expanded)
      return false;
  }
  return true;
}

}  // namespace

// Rebuilds the store only when the walk changed, then applies the selection as an index into the
// rows a person sees.
void GtkControlView::UpdateTree(const ControlSnapshot& control) {
  GtkTreeView* view = GTK_TREE_VIEW(inner_);
  if (!SameWalk(control.tree, tree_items_)) {
    // The visible walk becomes the store; an item with hidden children gets a blank child so that
    // it shows an expander.
    gtk_tree_store_clear(tree_);
    std::vector<GtkTreeIter> parents;
    std::vector<GtkTreePath*> expanded;
    for (const TreeItemSnapshot& item : control.tree) {
      // parents holds the last row at each depth; cutting it to the item's level leaves its parent
      // at the back. Levels 0,1,1,0 for A,B,C,D: A at the root, B and C under A, D back at the
      // root.
      parents.resize(static_cast<std::size_t>(item.level));
      GtkTreeIter iter;
      gtk_tree_store_insert_with_values(tree_, &iter, parents.empty() ? nullptr : &parents.back(), -1, 0,
                                        item.text.c_str(), -1);
      // An item whose children are hidden gets a blank child so that GTK shows an expander for it.
      if (item.has_children && !item.expanded) gtk_tree_store_insert_with_values(tree_, nullptr, &iter, -1, 0, "", -1);
      // Rows are appended at -1, so no later insertion shifts a path taken here.
      if (item.expanded) expanded.push_back(gtk_tree_model_get_path(GTK_TREE_MODEL(tree_), &iter));
      parents.push_back(iter);
    }
    // Expanding waits until the store is complete, because an expanded item's children come after
    // it in the walk; OnTestExpand lets these through since updating_ is set.
    for (GtkTreePath* path : expanded) {
      gtk_tree_view_expand_row(view, path, FALSE);
      gtk_tree_path_free(path);
    }
    tree_items_ = control.tree;
    // The rebuild drops the selection, so -2 forces it to be applied again.
    selection_ = -2;
  }
  // Counts visible rows in order, going into a row's children only when it is expanded: with A
  // expanded over B and C, then D, the indices are A 0, B 1, C 2, D 3; with A collapsed, D is 1.
  // An index of -1 or past the last row selects nothing.
  if (control.selection != selection_) {
    GtkTreeSelection* selection = gtk_tree_view_get_selection(view);
    gtk_tree_selection_unselect_all(selection);
    int index = 0;
    GtkTreeIter iter;
    bool found = false;
    // The walk's index counts the rows a person sees, in order.
    GtkTreePath* target = nullptr;
    std::vector<GtkTreeIter> stack;
    bool valid = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(tree_), &iter);
    while (valid && !found) {
      GtkTreePath* path = gtk_tree_model_get_path(GTK_TREE_MODEL(tree_), &iter);
      if (index++ == control.selection) {
        // The found row's path becomes target and is freed after selecting; every other path is
        // freed at the end of its turn.
        target = path;
        found = true;
        break;
      }
      GtkTreeIter child;
      if (gtk_tree_view_row_expanded(view, path) && gtk_tree_model_iter_children(GTK_TREE_MODEL(tree_), &child, &iter)) {
        stack.push_back(iter);
        iter = child;
      } else {
        valid = gtk_tree_model_iter_next(GTK_TREE_MODEL(tree_), &iter);
        // Past the last sibling, the walk climbs to the parent and moves on to the parent's next
        // sibling.
        while (!valid && !stack.empty()) {
          iter = stack.back();
          stack.pop_back();
          valid = gtk_tree_model_iter_next(GTK_TREE_MODEL(tree_), &iter);
        }
      }
      gtk_tree_path_free(path);
    }
    if (target) {
      gtk_tree_selection_select_path(selection, target);
      gtk_tree_path_free(target);
    }
    selection_ = control.selection;
  }
}

void GtkControlView::UpdateStatusParts(const ControlSnapshot& control) {
  // Rebuilds the parts only when their texts or right edges changed; a view has one kind, so
  // items_ is never shared with a list.
  if (control.items == items_ && control.part_edges == part_edges_) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(inner_));
  for (GList* child = children; child; child = child->next) gtk_widget_destroy(GTK_WIDGET(child->data));
  g_list_free(children);
  int left = 0;
  for (std::size_t i = 0; i < control.items.size(); ++i) {
    GtkWidget* part = gtk_label_new(control.items[i].c_str());
    gtk_label_set_xalign(GTK_LABEL(part), 0.0f);
    gtk_label_set_ellipsize(GTK_LABEL(part), PANGO_ELLIPSIZE_END);
    // Edges are right edges in pixels from the bar's left; a missing or negative edge marks the
    // last part, which fills what is left. Edges {100, 250, -1} give widths 100, 150 and the rest.
    int edge = i < control.part_edges.size() ? control.part_edges[i] : -1;
    bool last = edge < 0;
    if (!last) gtk_widget_set_size_request(part, edge - left, -1);
    gtk_style_context_add_class(gtk_widget_get_style_context(part), "q7-statuspart");
    gtk_box_pack_start(GTK_BOX(inner_), part, last, last, 0);
    if (!last) left = edge;
  }
  gtk_widget_show_all(inner_);
  items_ = control.items;
  part_edges_ = control.part_edges;
}

void GtkControlView::ApplyAppearance(const ControlSnapshot& control) {
  // A static without an appearance of its own keeps the global style.
  if (!control.appearance) return;
  const ControlAppearance& look = *control.appearance;
  // Gives the event box its own window, so the background colour is painted.
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(outer_), TRUE);
  std::string css = "* { color: " + CssColor(look.text_color) + "; background-color: " + CssColor(look.background_color) + ";";
  if (!look.font_face.empty()) css += " font-family: \"" + look.font_face + "\", sans-serif;";
  // A negative height is taken by its size: -12 and 12 both give 12px.
  if (look.font_height != 0) css += " font-size: " + std::to_string(look.font_height < 0 ? -look.font_height : look.font_height) + "px;";
  css += std::string(" font-weight: ") + (look.bold ? "bold" : "normal") + "; }";
  // Reloading identical CSS is skipped; only a changed look restyles the widgets.
  if (css == css_text_) return;
  css_text_ = css;
  if (!css_) {
    css_ = gtk_css_provider_new();
    // A provider on a style context applies to that widget alone, so it goes on both the box and
    // the control; one above the application priority wins over the global style.
    for (GtkWidget* widget : {outer_, inner_})
      gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css_),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  }
  gtk_css_provider_load_from_data(css_, css.c_str(), -1, nullptr);
}

// Stamps the dialog's handle and the control id onto the input before the screen's link delivers
// it.
void GtkControlView::Give(PersonInput input) {
  input.window = dialog_;
  input.control = id_;
  links_.give(input);
}

void GtkControlView::OnClicked(GtkButton*, GtkControlView* self) {
  if (self->updating_) return;
  self->Give({.kind = PersonInput::Kind::kClick});
}

void GtkControlView::OnToggled(GtkToggleButton* button, GtkControlView* self) {
  if (self->updating_) return;
  // A radio button reports its own deactivation too; only the person's choice counts.
  if (self->kind_ == ControlKind::kRadioButton && !gtk_toggle_button_get_active(button)) return;
  self->Give({.kind = PersonInput::Kind::kClick});
}

void GtkControlView::SendText(const std::string& text) { Give({.kind = PersonInput::Kind::kType, .text = text}); }

void GtkControlView::OnEntryChanged(GtkEditable* editable, GtkControlView* self) {
  if (self->updating_) return;
  // Sends the whole text after each change, not the keys typed.
  self->SendText(gtk_entry_get_text(GTK_ENTRY(editable)));
}

void GtkControlView::OnBufferChanged(GtkTextBuffer* buffer, GtkControlView* self) {
  if (self->updating_) return;
  self->SendText(BufferText(buffer));
}

// Only a selected row produces input; a list box reports its row index, a tree view the text of
// the selected row.
void GtkControlView::OnSelectionChanged(GtkTreeSelection* selection, GtkControlView* self) {
  if (self->updating_) return;
  GtkTreeModel* model = nullptr;
  GtkTreeIter iter;
  if (!gtk_tree_selection_get_selected(selection, &model, &iter)) return;
  if (self->kind_ == ControlKind::kListBox) {
    GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
    self->Give({.kind = PersonInput::Kind::kSelect, .index = gtk_tree_path_get_indices(path)[0]});
    gtk_tree_path_free(path);
  } else {
    gchar* text = nullptr;
    gtk_tree_model_get(model, &iter, 0, &text, -1);
    self->Give({.kind = PersonInput::Kind::kSelectText, .text = text ? text : ""});
    g_free(text);
  }
}

void GtkControlView::OnComboChanged(GtkComboBox* combo, GtkControlView* self) {
  if (self->updating_) return;
  // -1 means no item is chosen, as while a person types into a drop-down's entry; its text is then
  // sent as typing.
  int active = gtk_combo_box_get_active(combo);
  if (active >= 0) self->Give({.kind = PersonInput::Kind::kSelect, .index = active});
  else if ((self->style_ & CBS_TYPEMASK) == CBS_DROPDOWN) self->SendText(EntryText(gtk_bin_get_child(GTK_BIN(combo))));
}

// The row is identified to the model by its text; flag tells expanding from collapsing.
void GtkControlView::Expand(GtkTreeIter* iter, bool expand) {
  gchar* text = nullptr;
  gtk_tree_model_get(GTK_TREE_MODEL(tree_), iter, 0, &text, -1);
  Give({.kind = PersonInput::Kind::kExpand, .text = text ? text : "", .flag = expand});
  g_free(text);
}

gboolean GtkControlView::OnTestExpand(GtkTreeView*, GtkTreeIter* iter, GtkTreePath*, GtkControlView* self) {
  // Returns FALSE while updating, so the expansions UpdateTree applies go through.
  if (self->updating_) return FALSE;
  // GTK never expands by itself: the store follows the model's walk on the next update.
  self->Expand(iter, true);
  // TRUE vetoes GTK's own expansion.
  return TRUE;
}

gboolean GtkControlView::OnTestCollapse(GtkTreeView*, GtkTreeIter* iter, GtkTreePath*, GtkControlView* self) {
  // As for expanding: updates pass, a person's collapse is vetoed and reported instead.
  if (self->updating_) return FALSE;
  self->Expand(iter, false);
  return TRUE;
}

}  // namespace framework
