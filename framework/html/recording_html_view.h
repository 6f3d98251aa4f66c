#pragma once
// The headless view of a window whose page another program draws (the session's screen): beside
// the page it keeps what its owner did to the page's elements since the page was put in place
// (ticking the stored options, filling the account name, adding the users to the list), so that
// the drawing program can load the same address and do the same. What a person does comes in
// through the headless view's person calls and is not kept: it is the person's already.
//
// Kept: AddOption, SetValue (not of a password input, whose value never leaves the program),
// SetChecked, and a Click on a check box, radio or label (a click that navigates shows a new page
// instead). At most kMaxPageEdits per page; later ones are dropped. A new page and each edit kept
// are noted as a change of what is drawn (core/ui_changes.h).
//
// Threads: as every HTML view, the owner thread only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/html/headless_html_view.h"

namespace framework {

inline constexpr std::size_t kMaxPageEdits = 1000;

struct PageEdit {
  enum class Kind { kClick, kValue, kCheck, kOption };
  Kind kind = Kind::kClick;
  std::string id;
  std::string value;  // kValue, kOption
  std::string text;   // kOption
  bool checked = false;  // kCheck

  bool operator==(const PageEdit&) const = default;
};

class RecordingHtmlView final : public HeadlessHtmlView {
 public:
  using HeadlessHtmlView::HeadlessHtmlView;

  // How many pages have been put in place: a new number is a new page, even at the same address.
  std::uint64_t load() const { return load_; }
  const std::vector<PageEdit>& edits() const { return edits_; }

  bool Click(std::string_view id) override;
  bool SetValue(std::string_view id, std::string value) override;
  bool SetChecked(std::string_view id, bool checked) override;
  bool AddOption(std::string_view select_id, std::string text, std::string value) override;

 protected:
  void OnPageReplaced() override;

 private:
  void Keep(PageEdit edit);

  std::uint64_t load_ = 0;
  std::vector<PageEdit> edits_;
};

}  // namespace framework
