/*
 * Moves values between a dialog's members and its controls in the direction the DataExchange was
 * created with, turning numbers into text and back and checking ranges. Each exchange function
 * returns at once when the exchange has already failed, and records its control as the last one.
 * When a control is missing or a value is bad, it calls Fail, which latches the failure, shows the
 * message and focuses the control. Messages come from the resource module's strings when it has
 * them and from the built-in table otherwise, with %1 and %2 filled in.
 */
#include "framework/ui/data_exchange.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

#include "framework/core/resource_module.h"
#include "framework/ui/button.h"
#include "framework/ui/message_box.h"

namespace framework {
namespace {

constexpr unsigned kEnterInteger = 0xF110;
constexpr unsigned kEnterNumber = 0xF111;
constexpr unsigned kIntegerRange = 0xF112;
constexpr unsigned kNumberRange = 0xF113;

struct BuiltInMessage {
  unsigned id;
  const char* text;
};

constexpr BuiltInMessage kBuiltInMessages[] = {
    {kEnterInteger, "Please enter an integer."},
    {kEnterNumber, "Please enter a number."},
    {kIntegerRange, "Please enter an integer between %1 and %2."},
    {kNumberRange, "Please enter a number between %1 and %2."},
};

void ReplaceAll(std::string& text, const std::string& marker, const std::string& value) {
  // The search resumes after the inserted value, so a value that contains the marker is not
  // replaced again: replacing "%1" with "%1%1" yields "%1%1" once and stops.
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size()))
    text.replace(at, marker.size(), value);
}

bool OnlyBlanksFrom(const char* rest) {
  while (*rest == ' ' || *rest == '\t') ++rest;
  // True only when nothing but spaces and tabs follows, so "42 " is accepted while "42x" and "4 2"
  // are rejected.
  return *rest == '\0';
}

std::optional<long> ParseInteger(const std::string& text) {
  // strtol and strtod set errno only on failure, so it is cleared first; otherwise a stale ERANGE
  // from earlier code would reject good text.
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  // Rejects text with no digits, a long overflow, trailing non-blank characters and values outside
  // int, since long may be wider: with a 64-bit long, "3000000000" parses but is refused here,
  // which keeps the later cast to int exact.
  if (end == text.c_str() || errno == ERANGE || !OnlyBlanksFrom(end) || value < std::numeric_limits<int>::min() ||
      value > std::numeric_limits<int>::max())
    return std::nullopt;
  return value;
}

std::optional<double> ParseNumber(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  // Infinities, NaN (strtod accepts "inf" and "nan") and magnitudes beyond FLT_MAX are refused, so
  // the later cast to float stays finite; "1e39" fits a double but fails here.
  if (end == text.c_str() || errno == ERANGE || !OnlyBlanksFrom(end) || !std::isfinite(value) ||
      std::fabs(value) > FLT_MAX)
    return std::nullopt;
  return value;
}

std::string FormatFloat(double value) {
  char text[64];
  // FLT_DIG significant digits with %g drop trailing zeros and float noise: 15.0 prints "15" and
  // 0.1f prints "0.1" rather than its longer double expansion.
  std::snprintf(text, sizeof text, "%.*g", FLT_DIG, value);
  return text;
}

// Reads or writes control `id`'s text; false (already reported) when the control is missing.
bool ExchangeControlText(DataExchange& dx, int id, std::string& text) {
  if (dx.failed()) return false;
  // Recorded before the lookup, so both a failure here and a following ValidateRange point at this
  // control.
  dx.set_last_control(id);
  Control* control = dx.dialog().GetDlgItem(id);
  if (!control) {
    dx.Fail(id, "The dialog has no control " + std::to_string(id) + ".");
    return false;
  }
  if (dx.saving()) text = control->GetWindowText();
  else control->SetWindowText(text);
  return true;
}

}  // namespace

std::string FrameworkMessage(unsigned id, const std::string& first, const std::string& second) {
  std::string text;
  auto module = AppResourceModule();
  // A string from the resource module takes precedence over the built-in text; an id found in
  // neither gives an empty message.
  if (auto loaded = module ? module->LoadString(id) : std::nullopt) {
    text = std::string(*loaded);
  } else {
    for (const BuiltInMessage& message : kBuiltInMessages) {
      if (message.id == id) text = message.text;
    }
  }
  ReplaceAll(text, "%1", first);
  ReplaceAll(text, "%2", second);
  return text;
}

void DataExchange::Fail(int id, const std::string& message) {
  // Latched: every later exchange and validation on this DataExchange returns at once, and
  // UpdateData reports false.
  failed_ = true;
  AppMessageBox(message, MB_ICONEXCLAMATION, dialog_.hwnd());
  dialog_.GotoDlgCtrl(id);
}

void ExchangeText(DataExchange& dx, int id, std::string& value) {
  // Working on a copy leaves the member unchanged when the control is missing.
  std::string text = value;
  if (ExchangeControlText(dx, id, text) && dx.saving()) value = text;
}

void ExchangeText(DataExchange& dx, int id, int& value) {
  std::string text = std::to_string(value);
  if (!ExchangeControlText(dx, id, text) || !dx.saving()) return;
  // When parsing fails the member keeps its old value.
  if (auto parsed = ParseInteger(text)) value = static_cast<int>(*parsed);
  else dx.Fail(id, FrameworkMessage(kEnterInteger));
}

void ExchangeText(DataExchange& dx, int id, float& value) {
  std::string text = FormatFloat(value);
  if (!ExchangeControlText(dx, id, text) || !dx.saving()) return;
  if (auto parsed = ParseNumber(text)) value = static_cast<float>(*parsed);
  else dx.Fail(id, FrameworkMessage(kEnterNumber));
}

void ExchangeCheck(DataExchange& dx, int id, int& value) {
  if (dx.failed()) return;
  dx.set_last_control(id);
  auto* button = dx.dialog().GetDlgItemAs<Button>(id);
  if (!button) return dx.Fail(id, "The dialog has no check box " + std::to_string(id) + ".");
  if (dx.saving()) value = button->GetCheck();
  else button->SetCheck(value);
}

void ExchangeRadio(DataExchange& dx, int id, int& value) {
  if (dx.failed()) return;
  dx.set_last_control(id);
  std::vector<Button*> group = dx.dialog().RadioGroup(id);
  // The id must be the first radio button of its group: with 1001, 1002 and 1003 in one group,
  // passing 1002 fails.
  if (group.empty() || group.front()->id() != id)
    return dx.Fail(id, "Control " + std::to_string(id) + " does not start a radio button group.");
  // Starts at -1 so that a group with nothing checked reads as -1; if several buttons are checked,
  // the last one's index wins.
  if (dx.saving()) value = -1;
  for (std::size_t i = 0; i < group.size(); ++i) {
    int index = static_cast<int>(i);
    if (dx.saving() && group[i]->GetCheck() == BST_CHECKED) value = index;
    // When loading, a value outside 0..size-1, such as -1, unchecks every button in the group.
    if (!dx.saving()) group[i]->SetCheck(index == value ? BST_CHECKED : BST_UNCHECKED);
  }
}

void ValidateRange(DataExchange& dx, int value, int min, int max) {
  // Runs only when reading and only after successful exchanges; the bounds are inclusive, so 60
  // passes a 1..60 check and 61 fails.
  if (dx.failed() || !dx.saving() || (value >= min && value <= max)) return;
  // Focus goes to the last exchanged control, so this call must follow the exchange of the value
  // it checks; with 1 and 60 the built-in text reads "Please enter an integer between 1 and 60."
  dx.Fail(dx.last_control(), FrameworkMessage(kIntegerRange, std::to_string(min), std::to_string(max)));
}

void ValidateRange(DataExchange& dx, float value, float min, float max) {
  if (dx.failed() || !dx.saving() || (value >= min && value <= max)) return;
  // The bounds use the same short form as the control, so 1.0f and 60.0f appear as "1" and "60".
  dx.Fail(dx.last_control(), FrameworkMessage(kNumberRange, FormatFloat(min), FormatFloat(max)));
}

// A member of Dialog, defined here because it runs the exchange, which sits above the dialog.
bool Dialog::UpdateData(bool save_and_validate) {
  // Each call starts with a new DataExchange that has not failed, so a failed earlier OK does not
  // block this one.
  DataExchange dx(*this, save_and_validate);
  DoDataExchange(dx);
  return !dx.failed();
}

}  // namespace framework
