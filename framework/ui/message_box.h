#pragma once
// Message boxes: modal dialogs with a text, a caption, a set of buttons and an icon, returning the
// id of the button that ended them. Headless, a box waits (in its modal loop on the calling
// thread) until it is answered: through AnswerMessageBox (ui_input.h) from any thread, by
// Enter (the default button) or Escape (IDCANCEL when the box has a Cancel button, IDOK for a
// box with OK alone, nothing otherwise), or by the process's auto-answer hook.
//
// The framework's own box (AppMessageBox) has the application's name as caption and adds the
// exclamation icon when the type names no icon.
//
// Threads: MessageBox and AppMessageBox run on the calling thread (any thread). The hook and the
// application name may be set from any thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/ui/dialog.h"
#include "framework/ui/ui_snapshot.h"

namespace framework {

// Message box types, with the Windows values.
inline constexpr UINT MB_OK = 0x0000;
inline constexpr UINT MB_OKCANCEL = 0x0001;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x0002;
inline constexpr UINT MB_YESNOCANCEL = 0x0003;
inline constexpr UINT MB_YESNO = 0x0004;
inline constexpr UINT MB_RETRYCANCEL = 0x0005;
inline constexpr UINT MB_TYPEMASK = 0x000F;
inline constexpr UINT MB_ICONHAND = 0x0010;
inline constexpr UINT MB_ICONERROR = MB_ICONHAND;
inline constexpr UINT MB_ICONQUESTION = 0x0020;
inline constexpr UINT MB_ICONEXCLAMATION = 0x0030;
inline constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr UINT MB_ICONASTERISK = 0x0040;
inline constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr UINT MB_ICONMASK = 0x00F0;
inline constexpr UINT MB_DEFBUTTON1 = 0x0000;
inline constexpr UINT MB_DEFBUTTON2 = 0x0100;
inline constexpr UINT MB_DEFBUTTON3 = 0x0200;
inline constexpr UINT MB_DEFMASK = 0x0F00;
inline constexpr UINT MB_SYSTEMMODAL = 0x1000;

// The id the box's message text has among its controls.
inline constexpr int kMessageBoxTextId = 0xFFFF;

// Shows a box and returns the id of the button that ended it (IDOK, IDCANCEL, IDYES, ...), or
// -1 when the thread's loop was asked to quit meanwhile.
int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type);
// The framework's own box.
int AppMessageBox(const std::string& text, UINT type = MB_OK, HWND owner = 0);

// The application's name: the one set, else the running program's file name without folder and
// extension.
void SetAppName(const std::string& name);
std::string AppName();

// Answers every box shown from then on: called on the box's thread with the box's snapshot once it
// is built; a value ends the box with that button id at once, nullopt leaves it waiting. Returns
// the hook it replaces; an empty function removes it.
using MessageBoxAutoAnswer = std::function<std::optional<int>(const WindowSnapshot& box)>;
MessageBoxAutoAnswer SetMessageBoxAutoAnswer(MessageBoxAutoAnswer hook);

// The box itself, for what MessageBox does not cover.
class MessageBoxDialog : public Dialog {
 public:
  MessageBoxDialog(HWND owner, const std::string& text, const std::string& caption, UINT type);

  const std::vector<int>& buttons() const { return buttons_; }
  bool HasButton(int id) const;
  std::optional<int> KeyCommand(DialogKey key) const override;

 protected:
  bool OnInitDialog() override;
  bool OnWndMsg(const MSG& msg, LRESULT& result) override;
  void FillSnapshot(WindowSnapshot& snapshot) const override;

 private:
  std::string text_;
  UINT type_;
  std::vector<int> buttons_;
};

}  // namespace framework
