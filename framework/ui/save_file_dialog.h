#pragma once
// The "save as" file dialog: a modal dialog asking for a file name in a folder, with a list of
// file types. Headless, the person (or ui_input.h) types the name into the edit kFileNameEditId
// (a bare name is taken in the current folder, shown in kFolderTextId; an absolute path replaces
// it), may pick a type in the combo box kFileTypeComboId, and presses Save (IDOK) or Cancel.
//
// On Save: an empty name does nothing; a name without extension gets the default extension; a
// name that is a folder opens that folder; a name in a folder that does not exist is refused with
// a message and the dialog stays open; with OFN_OVERWRITEPROMPT an existing file is replaced only
// after a Yes to a question box. The chosen full path is then GetPathName().
//
// The filter is Windows' form: pairs of description and pattern separated by "|", ended by "||"
// ("Text Files (*.txt)|*.txt|All Files (*.*)|*.*||").
//
// Threads: the owner thread, as every dialog.
#include <string>
#include <vector>

#include "framework/ui/dialog.h"

namespace framework {

// Flags, with the Windows values.
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004;

inline constexpr int kFileNameEditId = 1152;
inline constexpr int kFileTypeComboId = 1136;
inline constexpr int kFolderTextId = 1091;

struct FileFilter {
  std::string description;
  std::string pattern;
};

// The pairs of a filter string, up to the first empty description ("||"); a description without
// a pattern is dropped.
std::vector<FileFilter> ParseFileFilter(const std::string& filter);

class SaveFileDialog : public Dialog {
 public:
  // `default_ext` with or without its dot; `file_name` may hold a folder ("/data/debug.txt").
  SaveFileDialog(const std::string& default_ext, const std::string& file_name, DWORD flags,
                 const std::string& filter, HWND owner = 0, const std::string& title = "");

  // After IDOK: the chosen file's full path, its name and its extension (without the dot).
  const std::string& GetPathName() const { return path_name_; }
  std::string GetFileName() const;
  std::string GetFileExt() const;
  // The 1-based index of the chosen file type.
  int filter_index() const { return filter_index_; }
  const std::string& folder() const { return folder_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void OpenFolder(const std::string& folder);

  std::string default_ext_;
  std::string initial_name_;
  DWORD flags_;
  std::vector<FileFilter> filters_;
  std::string folder_;
  std::string path_name_;
  int filter_index_ = 1;
};

}  // namespace framework
