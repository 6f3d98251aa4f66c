/*
 * Answers the control program's requests for files that only the person can open. OnRequests
 * records a standing save-dialog request, schedules RunDialog from idle, and closes a running
 * dialog whose request is gone. It opens a requested file directly. dialog_started_ and
 * file_answered_ keep each serial answered once, until Reset clears them on a connection change.
 * Every answer goes through the ControlLink, with any opened descriptor beside it.
 */
#include "session/person_files.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "framework/backend/screen/screen_wire.h"
#include "framework/ui/message_box.h"
#include "session/session_trace.h"

namespace session {
namespace {

platform::UniqueFd OpenForAppending(const std::string& path) {
  // O_APPEND writes after existing content and O_CREAT makes a missing file (0666 less the umask).
  // O_CLOEXEC keeps the descriptor out of programs started later.
  return platform::UniqueFd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
}

}  // namespace

PersonFiles::~PersonFiles() {
  if (idle_) g_source_remove(idle_);
}

void PersonFiles::Reset() {
  // Zeroing the serials lets the same request be answered again on the new connection. Ending a
  // running dialog with IDCANCEL makes RunDialog return without answering, since wanted_dialog_ is
  // now empty.
  wanted_dialog_.reset();
  dialog_started_ = 0;
  file_answered_ = 0;
  if (dialog_) dialog_->EndDialog(framework::IDCANCEL);
}

void PersonFiles::OnRequests(const nlohmann::json& save_dialog, const nlohmann::json& file) {
  if (save_dialog.is_object()) {
    const auto serial = framework::WireNumber<std::uint64_t>(save_dialog.at("serial"));
    wanted_dialog_ = save_dialog;
    // Schedules a dialog only for a serial not yet started, and only when no idle callback or
    // dialog is already pending.
    if (serial != dialog_started_ && !idle_ && !dialog_) idle_ = g_idle_add(OnDialogIdle, this);
  } else {
    wanted_dialog_.reset();
    if (dialog_) dialog_->EndDialog(framework::IDCANCEL);  // answered elsewhere, or withdrawn
  }
  if (!file.is_object()) return;
  const auto serial = framework::WireNumber<std::uint64_t>(file.at("serial"));
  // Each state repeats the standing file request; only its first appearance is answered.
  if (serial == file_answered_) return;
  file_answered_ = serial;
  const std::string path = file.at("path").get<std::string>();
  platform::UniqueFd opened = OpenForAppending(path);
  if (opened.get() < 0) {
    Trace("cannot open " + path + " for the control program: " + std::strerror(errno));
    // A failure is answered with the serial and "failed", without a descriptor.
    link_.Send({{"type", "file"}, {"serial", serial}, {"failed", true}});
    return;
  }
  link_.Send({{"type", "file"}, {"serial", serial}, {"descriptor", true}}, std::move(opened));
}

gboolean PersonFiles::OnDialogIdle(gpointer self) {
  auto* files = static_cast<PersonFiles*>(self);
  files->idle_ = 0;
  files->RunDialog();
  return G_SOURCE_REMOVE;
}

void PersonFiles::RunDialog() {
  if (!wanted_dialog_) return;
  // Copied because wanted_dialog_ may be replaced or reset during the modal loop below.
  const nlohmann::json request = *wanted_dialog_;
  std::uint64_t serial = 0;
  try {
    serial = framework::WireNumber<std::uint64_t>(request.at("serial"));
    framework::SaveFileDialog dialog(request.at("default_ext").get<std::string>(), request.at("file_name").get<std::string>(),
                                     framework::WireNumber<framework::DWORD>(request.at("flags")),
                                     request.at("filter").get<std::string>(), 0, request.at("title").get<std::string>());
    // Recorded before the modal loop so that OnRequests, running inside it, neither schedules this
    // serial again nor misses the running dialog to close.
    dialog_started_ = serial;
    dialog_ = &dialog;
    // DoModal runs a nested loop during which OnRequests and Reset can run.
    const auto result = dialog.DoModal();
    dialog_ = nullptr;
    // Withdrawn meanwhile (or the connection went): nothing to answer.
    if (!wanted_dialog_ || framework::WireNumber<std::uint64_t>(wanted_dialog_->at("serial")) != serial) return;
    if (result != framework::IDOK) {
      // A cancelled dialog is answered with the serial alone, no path or descriptor.
      link_.Send({{"type", "save-dialog"}, {"serial", serial}});
      return;
    }
    const std::string path = dialog.GetPathName();
    platform::UniqueFd opened = OpenForAppending(path);
    if (opened.get() < 0) {
      // The person sees why the file could not be opened; the control program gets the same answer
      // as for a cancel.
      framework::AppMessageBox(path + "\n" + std::strerror(errno), framework::MB_OK | framework::MB_ICONERROR);
      link_.Send({{"type", "save-dialog"}, {"serial", serial}});
      return;
    }
    link_.Send({{"type", "save-dialog"}, {"serial", serial}, {"path", path}, {"descriptor", true}}, std::move(opened));
  } catch (const std::exception& error) {  // a request that does not decode
    // dialog_ pointed at the stack object, so it must not survive the unwinding.
    dialog_ = nullptr;
    Trace(std::string("dropped a save dialog request: ") + error.what());
  }
}

}  // namespace session
