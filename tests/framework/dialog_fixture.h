#pragma once
// Shared pieces of the dialog model's tests: a small resource table with one dialog template and
// the framework's standard messages, installed as the application's resource module; a dialog
// class that logs the notifications it gets; and helpers to run a dialog modally on a worker
// thread and to wait for a window to appear in the snapshot.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "framework/core/resource_module.h"
#include "framework/ui/dialog.h"
#include "framework/ui/ui_snapshot.h"
#include "framework/ui/window_styles.h"
#include "tests/support/child_process.h"

namespace dialog_testing {

using namespace framework;

inline constexpr std::uint32_t kTestTemplate = 500;
inline constexpr std::uint32_t kShown = WS_CHILD | WS_VISIBLE;

// Ids of the template's controls.
enum : int {
  kPlainEdit = 10,
  kPasswordEdit = 11,
  kDigitsEdit = 12,
  kReadOnlyEdit = 13,
  kNumberEdit = 14,
  kRadioA = 20,
  kRadioB = 21,
  kRadioC = 22,
  kRadioD = 23,
  kCheck = 30,
  kHiddenCheck = 31,
  kDisabledButton = 32,
  kSortedList = 40,
  kPlainList = 41,
  kDropDownList = 50,
  kTree = 60,
};

inline const Q7DialogControl kTestControls[] = {
    {IDOK, "BUTTON", "OK", 0, 140, 100, 50, 14, kShown | WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
    {IDCANCEL, "BUTTON", "Cancel", 0, 80, 100, 50, 14, kShown | WS_TABSTOP | BS_PUSHBUTTON, 0},
    {kPlainEdit, "EDIT", "", 0, 10, 16, 40, 8, kShown | WS_TABSTOP | WS_BORDER, 0},
    {kPasswordEdit, "EDIT", "", 0, 10, 28, 40, 8, kShown | WS_BORDER | ES_PASSWORD, 0},
    {kDigitsEdit, "EDIT", "", 0, 10, 40, 40, 8, kShown | WS_BORDER | ES_NUMBER, 0},
    {kReadOnlyEdit, "EDIT", "fixed", 0, 10, 52, 40, 16, kShown | WS_BORDER | ES_MULTILINE | ES_READONLY, 0},
    {kNumberEdit, "EDIT", "", 0, 10, 64, 40, 8, kShown | WS_BORDER, 0},
    {kRadioA, "BUTTON", "A", 0, 60, 16, 30, 10, kShown | WS_GROUP | BS_AUTORADIOBUTTON, 0},
    {kRadioB, "BUTTON", "B", 0, 60, 28, 30, 10, kShown | BS_AUTORADIOBUTTON | BS_LEFTTEXT, 0},
    {kRadioC, "BUTTON", "C", 0, 95, 16, 30, 10, kShown | WS_GROUP | BS_AUTORADIOBUTTON, 0},
    {kRadioD, "BUTTON", "D", 0, 95, 28, 30, 10, kShown | BS_AUTORADIOBUTTON, 0},
    {kCheck, "BUTTON", "Check", 0, 60, 40, 50, 10, kShown | WS_GROUP | BS_AUTOCHECKBOX, 0},
    {kHiddenCheck, "BUTTON", "Hidden", 0, 60, 52, 50, 10, WS_CHILD | BS_AUTOCHECKBOX, 0},
    {kDisabledButton, "BUTTON", "Off", 0, 60, 64, 50, 14, kShown | WS_DISABLED | BS_PUSHBUTTON, 0},
    {kSortedList, "LISTBOX", "", 0, 130, 16, 60, 30, kShown | WS_BORDER | LBS_SORT | LBS_NOTIFY, 0},
    {kPlainList, "LISTBOX", "", 0, 130, 50, 60, 20, kShown | WS_BORDER | LBS_NOTIFY, 0},
    {kDropDownList, "COMBOBOX", "", 0, 10, 72, 40, 40, kShown | CBS_DROPDOWNLIST | WS_VSCROLL, 0},
    {kTree, "SysTreeView32", "", 0, 10, 84, 40, 12, kShown | TVS_HASBUTTONS, 0},
    {-1, "STATIC", "Label", 0, 60, 80, 30, 8, kShown | SS_LEFT, 0},
    {-1, "STATIC", "", 7, 95, 80, 30, 8, kShown | SS_BITMAP, 0},
};

inline const Q7DialogTemplate kTestDialogs[] = {
    {kTestTemplate, "Test Dialog", WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER, 0,
     "MS Sans Serif", 8, 0, 0, 200, 120, 0, kTestControls, std::size(kTestControls)},
};

inline const Q7StringResource kTestStrings[] = {
    {0xF110, "Please enter an integer."},
    {0xF111, "Please enter a number."},
    {0xF112, "Please enter an integer between %1 and %2."},
    {0xF113, "Please enter a number between %1 and %2."},
};

inline std::shared_ptr<const ResourceModule> TestModule() {
  Q7ResourceTable table{};
  table.format_version = Q7_RESOURCE_FORMAT_VERSION;
  table.strings = kTestStrings;
  table.string_count = std::size(kTestStrings);
  table.dialogs = kTestDialogs;
  table.dialog_count = std::size(kTestDialogs);
  static const auto module = std::make_shared<const ResourceModule>(table, "test_dialogs.dll");
  return module;
}

// Installs the test module as the application's resource module for each test.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override { SetAppResourceModule(TestModule()); }
  void TearDown() override { SetAppResourceModule(nullptr); }
};

// Notifications a dialog received, readable from any thread.
class NotificationLog {
 public:
  void Add(UINT id, UINT code) {
    std::lock_guard lock(mutex_);
    entries_.emplace_back(id, code);
  }
  bool Has(UINT id, UINT code) const {
    std::lock_guard lock(mutex_);
    return std::find(entries_.begin(), entries_.end(), std::pair{id, code}) != entries_.end();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<UINT, UINT>> entries_;
};

// The template dialog, logging the WM_COMMAND notifications it gets; kFinish ends it with lParam
// as the result, kAdd answers wParam + lParam.
inline constexpr UINT kAdd = WM_APP + 1;
inline constexpr UINT kFinish = WM_APP + 2;

class TestDialog : public MappedDialog<TestDialog> {
 public:
  explicit TestDialog(NotificationLog* log = nullptr) : MappedDialog(kTestTemplate), log_(log) {}

  static const Map& GetMessageMap() {
    static const Map map{
        Map::OnMessage(kAdd, &TestDialog::Add),
        Map::OnMessage(kFinish, &TestDialog::Finish),
    };
    return map;
  }

 protected:
  bool OnWndMsg(const MSG& msg, LRESULT& result) override {
    if (msg.message == WM_COMMAND && log_) log_->Add(LOWORD(msg.wParam), HIWORD(msg.wParam));
    return MappedDialog::OnWndMsg(msg, result);
  }

 private:
  LRESULT Add(WPARAM w, LPARAM l) { return static_cast<LRESULT>(w) + l; }
  LRESULT Finish(WPARAM, LPARAM result) {
    EndDialog(result);
    return 0;
  }

  NotificationLog* log_;
};

// Runs `make()`'s dialog modally on a worker thread; result() waits for DoModal's return.
class ModalThread {
 public:
  template <class Make>
  explicit ModalThread(Make make)
      : result_(std::async(std::launch::async, [make] { return make()->DoModal(); })) {}
  ~ModalThread() {
    if (result_.valid()) result_.wait();
  }
  std::optional<std::intptr_t> result(std::chrono::seconds limit = std::chrono::seconds(20)) {
    if (result_.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return result_.get();
  }

 private:
  std::future<std::intptr_t> result_;
};

// The first live window of the snapshot that `matches`, waited for; 0 on time-out.
template <class Match>
HWND WaitForWindow(Match matches) {
  HWND found = 0;
  testing_support::WaitUntil([&] {
    for (const WindowSnapshot& window : SnapshotWindows()) {
      if (window.visible && matches(window)) {
        found = window.hwnd;
        return true;
      }
    }
    return false;
  });
  return found;
}

inline HWND WaitForTemplate(std::uint32_t id) {
  return WaitForWindow([id](const WindowSnapshot& w) { return w.template_id == id; });
}

inline HWND WaitForMessageBox() {
  return WaitForWindow([](const WindowSnapshot& w) { return w.kind == WindowKind::kMessageBox; });
}

inline const ControlSnapshot* FindControl(const WindowSnapshot& window, int id) {
  for (const ControlSnapshot& control : window.controls) {
    if (control.id == id) return &control;
  }
  return nullptr;
}

}  // namespace dialog_testing
