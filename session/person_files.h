#pragma once
// Files the control program needs and may not open by a path itself (it runs as another user than
// the person): the debug trace's file. This program, running as the person, answers:
//   - the save dialog ("save_dialog" of a state): the model's own save-file dialog
//     (framework/ui/save_file_dialog.h) shown by this program, so it browses the person's
//     folders; the chosen file is opened for appending and sent with its full path, or the
//     dialog's cancelling is sent. A dialog the control program no longer asks for (another of
//     the person's sessions answered it) is closed.
//   - a file to open again ("file" of a state, the trace file at the control program's start):
//     opened for appending (made when missing) and sent, or its failure.
// Each request is answered once per connection.
//
// Threads: the GTK thread only; the dialog runs modally from an idle callback of its own.
#include <glib.h>

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/ui/save_file_dialog.h"
#include "session/control_link.h"

namespace session {

class PersonFiles {
 public:
  explicit PersonFiles(ControlLink& link) : link_(link) {}
  ~PersonFiles();
  PersonFiles(const PersonFiles&) = delete;
  PersonFiles& operator=(const PersonFiles&) = delete;

  // The requests of a state (null members: none).
  void OnRequests(const nlohmann::json& save_dialog, const nlohmann::json& file);
  // The connection was lost or made anew: what was answered may be asked again.
  void Reset();

 private:
  void RunDialog();
  static gboolean OnDialogIdle(gpointer self);

  ControlLink& link_;
  std::optional<nlohmann::json> wanted_dialog_;  // the request while it stands
  std::uint64_t dialog_started_ = 0;           // the serial of the dialog shown or answered
  framework::SaveFileDialog* dialog_ = nullptr;  // while it runs
  guint idle_ = 0;
  std::uint64_t file_answered_ = 0;
};

}  // namespace session
