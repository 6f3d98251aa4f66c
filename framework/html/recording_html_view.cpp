/*
 * Records the owner's edits on top of the headless view. Each override asks the base view first
 * and keeps an edit only when that call succeeds. OnPageReplaced numbers each new page and empties
 * the list, so the kept edits belong to the page now shown.
 */
#include "framework/html/recording_html_view.h"

#include "framework/core/ui_changes.h"

namespace framework {

void RecordingHtmlView::OnPageReplaced() {
  // The list of edits restarts with a new number, so edits made on the old page are never replayed
  // onto the new one.
  ++load_;
  edits_.clear();
  NoteUiChange();  // the drawing program loads the new page
}

void RecordingHtmlView::Keep(PageEdit edit) {
  // Once the limit is reached, the edit is dropped and no change is noted.
  if (edits_.size() >= kMaxPageEdits) return;
  edits_.push_back(std::move(edit));
  NoteUiChange();
}

bool RecordingHtmlView::Click(std::string_view id) {
  const HtmlElement* element = GetElementById(id);
  const std::string type = element ? element->Type() : "";
  // The choice to keep the click is made before the click, because a click that loads a page
  // replaces the element.
  const bool kept = element && (type == "checkbox" || type == "radio" || element->tag() == "label");
  const std::uint64_t before = load_;
  const std::string name(id);  // the element goes when the click loads a page
  if (!HeadlessHtmlView::Click(id)) return false;
  // The click is kept only when load_ did not move, meaning the click put no new page in place.
  if (kept && load_ == before) Keep({PageEdit::Kind::kClick, name});
  return true;
}

bool RecordingHtmlView::SetValue(std::string_view id, std::string value) {
  const HtmlElement* element = GetElementById(id);
  // The password check reads the element before the value changes.
  const bool secret = element && element->Type() == "password";
  // The edit copies the value before it is moved into the base call.
  PageEdit edit{PageEdit::Kind::kValue, std::string(id), value};
  if (!HeadlessHtmlView::SetValue(id, std::move(value))) return false;
  if (!secret) Keep(std::move(edit));
  return true;
}

bool RecordingHtmlView::SetChecked(std::string_view id, bool checked) {
  if (!HeadlessHtmlView::SetChecked(id, checked)) return false;
  Keep({PageEdit::Kind::kCheck, std::string(id), "", "", checked});
  return true;
}

bool RecordingHtmlView::AddOption(std::string_view select_id, std::string text, std::string value) {
  PageEdit edit{PageEdit::Kind::kOption, std::string(select_id), value, text};
  if (!HeadlessHtmlView::AddOption(select_id, std::move(text), std::move(value))) return false;
  Keep(std::move(edit));
  return true;
}

}  // namespace framework
