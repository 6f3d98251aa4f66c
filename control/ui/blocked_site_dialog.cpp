/*
 * Builds and runs the blocked-site prompt. The constructor copies the prompt input, and
 * OnInitDialog measures the frame group box and shrinks the dialog so the panel area is hidden.
 * After that, the Details and Override buttons move between three panel states through ShowPanel,
 * Resize and `panel_`. The category list is filled only when details first open, by a blocking GET
 * of the service. OK reads and checks the fields, may send a review GET, and closes.
 * ShowBlockedSiteDialog runs the dialog modally and copies the fields the verdict worker reads,
 * scaling the duration by the process-wide time scale.
 */
#include "control/ui/blocked_site_dialog.h"

#include <array>
#include <atomic>
#include <vector>

#include "control/service/process_state.h"
#include "control/service/service_query.h"
#include "control/ui/app_string.h"
#include "control/ui/caption_drag.h"
#include "framework/ui/data_exchange.h"
#include "framework/ui/message_box.h"
#include "platform/http_client.h"

namespace control {
namespace {

// The controls of each panel without the site text edit, which both panels show.
constexpr std::array kDetailsOnly{1035, kBlockedCategoryListId, 1036, 1039, kBlockedReviewCheckId};
// ShowPanel shows these ids only while the override panel is open, and shows the details ids only
// while details are open; the site text edit is handled on its own because both panels show it.
constexpr std::array kOverrideOnly{1037, kBlockedPasswordId, 1024, kBlockedAllSitesId, kBlockedThisSiteId,
                                   1025, kBlockedDurationId, kBlockedHoursId, kBlockedMinutesId, 1026};

// kCancelled comes only from a declined proxy prompt; kFailed only from a response that reports an
// error.
enum class FetchOutcome { kDone, kCancelled, kFailed };

// `lines` holds body lines with the carriage return stripped, and only when the body was read;
// `error` means something only with kFailed.
struct Fetched {
  FetchOutcome outcome = FetchOutcome::kDone;
  platform::HttpError error = platform::HttpError::kNone;
  std::vector<std::string> lines;
};

// One GET of a service page on a fresh session (the system's default waits), asking the proxy
// prompt again for as long as it wants a retry.
Fetched FetchServicePage(const std::string& url, bool read_body) {
  // A new session is made for each call, so nothing carries over from one fetch to the next.
  platform::HttpSession session{std::string(kServiceAgent)};
  Fetched fetched;
  // The loop repeats the whole request each time the proxy prompt answers kRetry. Any answer other
  // than kRetry or kCancelled falls through and reads the 407 response as it is.
  for (;;) {
    platform::HttpResponse response = session.OpenUrl(url);
    // Only status 407 leads to the prompt. Any other status, 404 included, ends as kDone with
    // whatever body lines were read.
    if (!response.failed() && response.status() == 407) {
      const platform::ProxyPromptAnswer answer = session.PromptProxyCredentials(response);
      if (answer == platform::ProxyPromptAnswer::kRetry) continue;
      if (answer == platform::ProxyPromptAnswer::kCancelled) {
        fetched.outcome = FetchOutcome::kCancelled;
        return fetched;
      }
    }
    std::string line;
    // The review request passes read_body false, so its body is never read.
    while (read_body && response.ReadLine(line, platform::LineEnd::kStripCarriageReturn)) {
      fetched.lines.push_back(line);
    }
    // Failure is checked after reading, so lines read before an error stay in `lines`;
    // FillCategoryList ignores them because the outcome is not kDone.
    if (response.failed()) {
      fetched.outcome = FetchOutcome::kFailed;
      fetched.error = response.error();
    }
    return fetched;
  }
}

// The category-names address: MASK in signed decimal, then the fragment when there is one.
std::string CategoryNamesUrl(const std::string& base, std::int32_t bits, const std::string& fragment) {
  // std::to_string prints the int32 in signed form, so the top bit makes MASK negative. For
  // example, bits 5 with fragment "a=1" gives "B?MASK=5&a=1", and bits 0x80000000 gives
  // "B?MASK=-2147483648".
  std::string url = base + "?MASK=" + std::to_string(bits);
  if (!fragment.empty()) url += "&" + fragment;
  return url;
}

// The review address; the pieces go in as they are, the site text last and unescaped.
std::string SiteReviewUrl(const std::string& base, const std::string& group, const std::string& user,
                          const std::string& fragment, const std::string& site) {
  // With group "g", user "u", no fragment and site "x.com", the result is "B?GN=g&UN=u&URL=x.com".
  std::string url = base + "?GN=" + group + "&UN=" + user;
  if (!fragment.empty()) url += "&" + fragment;
  return url + "&URL=" + site;
}

// Atomic so the setter and the worker threads running ShowBlockedSiteDialog can use it without a
// lock.
std::atomic<double> override_time_scale{1.0};

}  // namespace

// NaN also fails `scale > 0`, so it becomes 1.0 as well.
void SetOverrideTimeScale(double scale) { override_time_scale.store(scale > 0 ? scale : 1.0); }

// The boolean inputs are stored as 0 or 1. The category mask is kept as the signed value that goes
// into MASK.
BlockedSiteDialog::BlockedSiteDialog(const BlockedSitePromptInput& input)
    : MappedDialog(kBlockedSiteDialogTemplate),
      rule_blocked_(input.rule_blocked ? 1 : 0),
      group_(input.group),
      user_(input.user),
      override_allowed_(input.all_overridable ? 1 : 0),
      category_bits_(input.blocked_categories),
      site_(input.site) {}

// Built once, on first call. Button-down and button-up are both mapped, so the caption drag sees
// the press and the release.
const BlockedSiteDialog::Map& BlockedSiteDialog::GetMessageMap() {
  static const Map map{
      Map::OnCommand(kBlockedDetailsButtonId, &BlockedSiteDialog::OnDetails),
      Map::OnCommand(kBlockedOverrideButtonId, &BlockedSiteDialog::OnOverride),
      Map::OnMessage(framework::WM_LBUTTONDOWN, &BlockedSiteDialog::OnLeftButton),
      Map::OnMessage(WM_LBUTTONUP, &BlockedSiteDialog::OnLeftButtonUp),
  };
  return map;
}

bool BlockedSiteDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  // The frame's rectangle is read before any resize; PanelHeight derives from it.
  if (const framework::Control* frame = GetDlgItem(kBlockedFrameId)) frame_ = frame->GetWindowRect();
  // The template shows the panel area, and shrinking by PanelHeight hides it. If the resize fails,
  // `frame_` is cleared so PanelHeight becomes 15, and the details panel is opened instead: the
  // list is filled and the dialog grows by 15.
  if (!Resize(-PanelHeight())) {
    frame_ = {};
    OnDetails();
  }
  // Without this button the override panel cannot be opened.
  if (!override_allowed_) ShowControl(kBlockedOverrideButtonId, false);
  // A rule block has no site review, so the review box is disabled, and the "this site" radio is
  // relabelled with string 89.
  if (rule_blocked_) {
    if (framework::Control* review = GetDlgItem(kBlockedReviewCheckId)) review->EnableWindow(false);
    SetDlgItemText(kBlockedThisSiteId, AppString(kThisApplicationString));
  }
  return true;
}

// ValidateRange directly follows the duration exchange. A value outside 1 to 60 makes UpdateData
// fail, and OnOK then returns with the dialog still open. The site text is read back, so edits to
// it reach the review address.
void BlockedSiteDialog::DoDataExchange(framework::DataExchange& dx) {
  framework::ExchangeRadio(dx, kBlockedThisSiteId, scope_);
  framework::ExchangeRadio(dx, kBlockedMinutesId, unit_);
  framework::ExchangeText(dx, kBlockedPasswordId, password_);
  framework::ExchangeText(dx, kBlockedDurationId, duration_);
  framework::ValidateRange(dx, duration_, 1.0f, 60.0f);
  framework::ExchangeControl(dx, kBlockedCategoryListId, category_list_);
  framework::ExchangeText(dx, kBlockedSiteTextId, site_);
  framework::ExchangeCheck(dx, kBlockedReviewCheckId, request_review_);
}

void BlockedSiteDialog::OnDetails() {
  // Filled only while empty. An error or custom line stops later fetches, but a successful empty
  // reply leaves the list empty, so the next click fetches again. The null check covers a list
  // control that is not bound.
  if (category_list_ != nullptr && category_list_->GetCount() == 0) FillCategoryList();
  switch (panel_) {
    case Panel::kNone:
      Resize(PanelHeight());
      ShowPanel(Panel::kDetails);
      break;
    case Panel::kDetails:
      Resize(-PanelHeight());
      ShowPanel(Panel::kNone);
      break;
    // Switching panels keeps the size because both panels share one area.
    case Panel::kOverride:
      ShowPanel(Panel::kDetails);
      break;
  }
}

void BlockedSiteDialog::OnOverride() {
  switch (panel_) {
    case Panel::kNone:
      Resize(PanelHeight());
      ShowPanel(Panel::kOverride);
      break;
    case Panel::kOverride:
      Resize(-PanelHeight());
      ShowPanel(Panel::kNone);
      break;
    case Panel::kDetails:
      ShowPanel(Panel::kOverride);
      break;
  }
}

// With kNone, all three groups are hidden, the site text included. `panel_` is set last, and the
// next button click reads it.
void BlockedSiteDialog::ShowPanel(Panel panel) {
  for (int id : kDetailsOnly) ShowControl(id, panel == Panel::kDetails);
  for (int id : kOverrideOnly) ShowControl(id, panel == Panel::kOverride);
  ShowControl(kBlockedSiteTextId, panel != Panel::kNone);
  SetDlgItemText(kBlockedDetailsButtonId,
                 AppString(panel == Panel::kDetails ? kDetailsOpenString : kDetailsClosedString));
  SetDlgItemText(kBlockedOverrideButtonId,
                 AppString(panel == Panel::kOverride ? kOverrideOpenString : kOverrideClosedString));
  panel_ = panel;
}

// An id with no control in the dialog is skipped.
void BlockedSiteDialog::ShowControl(int id, bool visible) {
  if (framework::Control* control = GetDlgItem(id)) {
    control->ShowWindow(visible ? framework::SW_SHOW : framework::SW_HIDE);
  }
}

// Only the bottom edge moves. For example, with a frame 100 pixels high, PanelHeight is 115, and a
// 300-pixel dialog becomes 185 closed and 300 again when a panel opens. The return value is
// SetWindowPos's.
bool BlockedSiteDialog::Resize(int delta) {
  const framework::RECT rect = GetWindowRect();
  return SetWindowPos(framework::HWND_TOP, rect.left, rect.top, rect.Width(), rect.Height() + delta,
                      framework::SWP_SHOWWINDOW);
}

void BlockedSiteDialog::FillCategoryList() {
  // A rule block has no categories to name, so a single custom-blocking line is shown.
  if (rule_blocked_) {
    category_list_->AddString(AppString(kCustomBlockingString));
    return;
  }
  const std::string url = CategoryNamesUrl(AppString(kCategoryNamesUrlString), category_bits_,
                                           ProcessPolicy().auth_fragment.Get());
  const Fetched fetched = FetchServicePage(url, true);
  // A declined proxy prompt also ends here and shows the error string.
  if (fetched.outcome != FetchOutcome::kDone) {
    category_list_->AddString(AppString(kAnErrorHasOccurredString));
    return;
  }
  for (const std::string& name : fetched.lines) category_list_->AddString(name);
}

void BlockedSiteDialog::OnOK() {
  // A validation failure keeps the dialog open.
  if (!UpdateData(true)) return;
  if (request_review_) {
    const std::string url = SiteReviewUrl(AppString(kSiteReviewUrlString), group_, user_,
                                          ProcessPolicy().auth_fragment.Get(), site_);
    const Fetched fetched = FetchServicePage(url, false);
    // A declined proxy prompt leaves the dialog open: the user may untick the review and retry.
    if (fetched.outcome == FetchOutcome::kCancelled) return;
    // An empty error text shows only the not-connected advice. Otherwise the error text, the
    // advice and the review-failed string appear on three lines.
    if (fetched.outcome == FetchOutcome::kFailed) {
      const std::string error_text(platform::HttpErrorText(fetched.error));
      const std::string advice = AppString(kNotConnectedString);
      framework::AppMessageBox(
          error_text.empty() ? advice : error_text + "\n" + advice + "\n" + AppString(kReviewFailedString));
    } else {
      framework::AppMessageBox(AppString(kReviewSubmittedString));
    }
  }
  // Reached after a failed review as well as a submitted one, so the override input still reaches
  // the worker.
  EndDialog(framework::IDOK);
}

// Forwards the press so the dialog drags by its caption; returns PostCaptionDrag's 0.
framework::LRESULT BlockedSiteDialog::OnLeftButton(framework::WPARAM, framework::LPARAM point) {
  return PostCaptionDrag(*this, framework::WM_LBUTTONDOWN, point);
}

framework::LRESULT BlockedSiteDialog::OnLeftButtonUp(framework::WPARAM, framework::LPARAM point) {
  return PostCaptionDrag(*this, WM_LBUTTONUP, point);
}

// The other fields of `result` keep their defaults unless the dialog ends with IDOK.
BlockedSitePromptResult ShowBlockedSiteDialog(const BlockedSitePromptInput& input) {
  BlockedSiteDialog dialog(input);
  BlockedSitePromptResult result;
  result.result = static_cast<int>(dialog.DoModal());
  if (result.result == framework::IDOK) {
    result.password = dialog.password();
    // For example, 15 with scale 0.05 becomes 0.75.
    result.duration = dialog.duration() * override_time_scale.load();
    result.unit = dialog.unit();
    result.scope = dialog.scope();
  }
  return result;
}

}  // namespace control
