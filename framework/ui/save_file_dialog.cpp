/*
 * Implements the save-as dialog. The constructor splits the initial file name into a folder and a
 * bare name and parses the filter. OnInitDialog puts those and the type descriptions into the
 * controls. OnOK checks the typed name against the file system, may switch folders or ask through
 * message boxes, and on success stores the normalized path and the 1-based type index before
 * ending with IDOK.
 */
#include "framework/ui/save_file_dialog.h"

#include <filesystem>

#include "framework/ui/combo_box.h"
#include "framework/ui/message_box.h"
#include "framework/ui/window_styles.h"

namespace framework {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kChild = WS_CHILD | WS_VISIBLE;

// An empty title falls back to "Save As".
DialogLayout SaveLayout(const std::string& title) {
  return DialogLayout{
      title.empty() ? "Save As" : title,
      WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE,
      0,
      420,
      130,
      {
          {kFolderTextId, "STATIC", "", 0, {12, 12, 408, 28}, kChild | SS_LEFT, 0},
          {-1, "STATIC", "File &name:", 0, {12, 40, 100, 56}, kChild | SS_LEFT, 0},
          {kFileNameEditId, "EDIT", "", 0, {104, 38, 320, 58}, kChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0},
          {-1, "STATIC", "Save as &type:", 0, {12, 70, 100, 86}, kChild | SS_LEFT, 0},
          {kFileTypeComboId, "COMBOBOX", "", 0, {104, 68, 320, 168},
           kChild | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 0},
          {IDOK, "BUTTON", "&Save", 0, {332, 37, 408, 60}, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
          {IDCANCEL, "BUTTON", "Cancel", 0, {332, 67, 408, 90}, kChild | WS_TABSTOP | BS_PUSHBUTTON, 0},
      }};
}

// Strips one leading dot only: ".txt" gives "txt", "..x" gives ".x".
std::string WithoutDot(const std::string& extension) {
  return !extension.empty() && extension.front() == '.' ? extension.substr(1) : extension;
}

}  // namespace

// Example: "Text Files (*.txt)|*.txt|All Files (*.*)|*.*||" splits into six pieces. Pairs start at
// 0, 2 and 4, and the empty piece at 4 stops the loop, giving two filters. A last piece with no
// partner is ignored, and "" yields no filters.
std::vector<FileFilter> ParseFileFilter(const std::string& filter) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t bar = filter.find('|'); bar != std::string::npos; bar = filter.find('|', start)) {
    pieces.push_back(filter.substr(start, bar - start));
    start = bar + 1;
  }
  pieces.push_back(filter.substr(start));
  std::vector<FileFilter> filters;
  for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
    if (pieces[i].empty()) break;  // "||" ends the list
    if (!pieces[i + 1].empty()) filters.push_back({pieces[i], pieces[i + 1]});
  }
  return filters;
}

SaveFileDialog::SaveFileDialog(const std::string& default_ext, const std::string& file_name, DWORD flags,
                               const std::string& filter, HWND owner, const std::string& title)
    : Dialog(SaveLayout(title), owner),
      default_ext_(WithoutDot(default_ext)),
      flags_(flags),
      filters_(ParseFileFilter(filter)) {
  // "/data/debug.txt" gives folder "/data" and name "debug.txt"; a bare "debug.txt" takes the
  // current directory as folder.
  fs::path initial(file_name);
  std::error_code error;
  // With the error_code overload a failing current_path returns an empty path, so folder_ becomes
  // "".
  folder_ = initial.has_parent_path() ? initial.parent_path().string() : fs::current_path(error).string();
  initial_name_ = initial.filename().string();
}

bool SaveFileDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  SetDlgItemText(kFolderTextId, folder_);
  SetDlgItemText(kFileNameEditId, initial_name_);
  if (auto* types = GetDlgItemAs<ComboBox>(kFileTypeComboId)) {
    for (const FileFilter& filter : filters_) types->AddString(filter.description);
    // With no filters nothing is selected, and OnOK then reports type 1.
    types->SetCurSel(filters_.empty() ? -1 : 0);
  }
  GotoDlgCtrl(kFileNameEditId);
  return false;
}

// Clearing the name stops the folder's own name from being taken as the file name on the next
// Save.
void SaveFileDialog::OpenFolder(const std::string& folder) {
  folder_ = folder;
  SetDlgItemText(kFileNameEditId, "");
  SetDlgItemText(kFolderTextId, folder_);
}

void SaveFileDialog::OnOK() {
  std::string name = GetDlgItemText(kFileNameEditId);
  // Names made only of spaces are ignored and the dialog stays open.
  if (name.find_first_not_of(' ') == std::string::npos) return;
  // A relative name is joined to the shown folder: folder "/data" and "sub/a" give "/data/sub/a".
  fs::path path = fs::path(name).is_absolute() ? fs::path(name) : fs::path(folder_) / name;
  std::error_code error;
  // A name that is a directory switches the dialog there; lexically_normal removes "." and ".."
  // parts first.
  if (fs::is_directory(path, error)) return OpenFolder(path.lexically_normal().string());
  // "report" with default "txt" becomes "report.txt"; "report.md" is kept as typed.
  if (!path.has_extension() && !default_ext_.empty()) path += "." + default_ext_;
  // A file-system error counts as a missing folder, so the message shows and the dialog stays
  // open.
  if (!fs::is_directory(path.parent_path(), error)) {
    MessageBox(hwnd(), path.string() + "\nPath does not exist.\nCheck the path and try again.", GetWindowText(),
               MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  // Only with OFN_OVERWRITEPROMPT and an existing file; any answer but IDYES, including -1 from a
  // quit loop, keeps the dialog open.
  if ((flags_ & OFN_OVERWRITEPROMPT) && fs::exists(path, error) &&
      MessageBox(hwnd(), path.filename().string() + " already exists.\nDo you want to replace it?",
                 GetWindowText(), MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
    return;
  auto* types = GetDlgItemAs<ComboBox>(kFileTypeComboId);
  // GetCurSel is 0-based, hence +1; no combo or no selection gives 1.
  filter_index_ = types && types->GetCurSel() >= 0 ? types->GetCurSel() + 1 : 1;
  path_name_ = path.lexically_normal().string();
  EndDialog(IDOK);
}

// Derived from path_name_, so empty before IDOK.
std::string SaveFileDialog::GetFileName() const { return fs::path(path_name_).filename().string(); }

// Only the last extension counts: "a.tar.gz" gives "gz".
std::string SaveFileDialog::GetFileExt() const { return WithoutDot(fs::path(path_name_).extension().string()); }

}  // namespace framework
