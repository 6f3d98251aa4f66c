#pragma once
// One control of a dialog drawn with a GTK widget. The view is built from the control's
// snapshot and brought up to date from each later snapshot; what a person does to the widget goes
// to the model as a person's input (person_input.h: click, type, select, expand) through the
// screen's links, so the model stays the only state and its rules (refused input, notifications)
// hold as for automation. While a snapshot is applied the widget's signals are ignored, so only a
// person's input reaches the model.
//
// Threads: the GTK thread only.
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "framework/backend/gtk/gtk_screen_links.h"
#include "framework/ui/ui_snapshot.h"

namespace framework {

class GtkControlView {
 public:
  GtkControlView(const GtkScreenLinks& links, HWND dialog, const ControlSnapshot& control);
  ~GtkControlView();
  GtkControlView(const GtkControlView&) = delete;
  GtkControlView& operator=(const GtkControlView&) = delete;

  // The widget to place at the control's rectangle.
  GtkWidget* widget() const { return outer_; }
  // The widget that takes the keyboard focus.
  GtkWidget* focus_widget() const { return inner_; }
  HWND hwnd() const { return hwnd_; }
  int id() const { return id_; }
  ControlKind kind() const { return kind_; }
  // Whether `control` is still the control this view was built for.
  bool Shows(const ControlSnapshot& control) const { return control.hwnd == hwnd_ && control.kind == kind_; }

  void Update(const ControlSnapshot& control);
  // A message box's icon: the theme's "dialog-NAME" picture in place of a resource icon.
  void ShowIconNamed(const std::string& name);

 private:
  void Build(const ControlSnapshot& control);
  void UpdateItems(const ControlSnapshot& control);
  void UpdateTree(const ControlSnapshot& control);
  void UpdateStatusParts(const ControlSnapshot& control);
  void ApplyAppearance(const ControlSnapshot& control);
  void HostEngineView();

  static void OnClicked(GtkButton* button, GtkControlView* self);
  static void OnToggled(GtkToggleButton* button, GtkControlView* self);
  static void OnEntryChanged(GtkEditable* editable, GtkControlView* self);
  static void OnBufferChanged(GtkTextBuffer* buffer, GtkControlView* self);
  static void OnSelectionChanged(GtkTreeSelection* selection, GtkControlView* self);
  static void OnComboChanged(GtkComboBox* combo, GtkControlView* self);
  static gboolean OnTestExpand(GtkTreeView* tree, GtkTreeIter* iter, GtkTreePath* path, GtkControlView* self);
  static gboolean OnTestCollapse(GtkTreeView* tree, GtkTreeIter* iter, GtkTreePath* path, GtkControlView* self);
  void Give(PersonInput input);
  void SendText(const std::string& text);
  void Expand(GtkTreeIter* iter, bool expand);

  const GtkScreenLinks& links_;
  HWND dialog_;
  HWND hwnd_;
  int id_;
  ControlKind kind_;
  std::uint32_t style_;
  GtkWidget* outer_ = nullptr;   // placed in the dialog (a scrolled window around lists)
  GtkWidget* inner_ = nullptr;   // the control itself
  GtkWidget* off_ = nullptr;     // a radio button's hidden partner: active when it is unchecked
  GtkWidget* hosted_ = nullptr;  // the engine's widget last put in the host (may be gone since)
  GtkListStore* list_ = nullptr;
  GtkTreeStore* tree_ = nullptr;
  GtkCssProvider* css_ = nullptr;  // a styled static's colours and font
  std::string css_text_;
  int updating_ = 0;
  // What the widget shows, as last applied, to tell a person's change from the model's.
  std::string text_;
  std::vector<std::string> items_;
  std::vector<TreeItemSnapshot> tree_items_;
  std::vector<int> part_edges_;
  int selection_ = -2;
};

// "&Name" as GTK's mnemonic "_Name" ("&&" is a plain "&", "_" is doubled).
std::string MnemonicText(const std::string& text);

}  // namespace framework
