#pragma once
// BlockedSiteDialog: the modal dialog of template 1036 that a verdict worker shows for a blocked
// request. It tells the user the resource is blocked and offers two panels sharing one area: the
// details panel (the site, the names of the blocked categories fetched from the service, a site
// review request) and the override panel (group password, scope and duration of a timed
// override). One panel is open at a time; opening the first grows the dialog, closing the last
// shrinks it, by the height of group box 1038 plus 15 pixels (SetWindowPos, left, top and width
// kept):
//
//   state     | "Details" button         | "Override" button
//   closed    | grow, open details       | grow, open override
//   details   | shrink, close            | switch to override
//   override  | switch to details        | shrink, close
//
// OK validates the input (duration 1 to 60), sends the site review when it was asked for, and
// ends with IDOK; checking the password and granting the override is the worker's work.
//
// Threads: built, run and read on the verdict worker's thread (its own modal loop); the service
// requests block that thread. The only process-wide state read is `AuthFragment`, under its lock.
#include <cstdint>
#include <string>

#include "control/core/verdict_worker.h"
#include "framework/ui/dialog.h"
#include "framework/ui/list_box.h"
#include "framework/ui/ui_rect.h"

namespace control {

inline constexpr std::uint32_t kBlockedSiteDialogTemplate = 1036;

// Control ids of template 1036.
inline constexpr int kBlockedPasswordId = 1005;
inline constexpr int kBlockedDurationId = 1016;
inline constexpr int kBlockedThisSiteId = 1017;
inline constexpr int kBlockedMinutesId = 1018;
inline constexpr int kBlockedAllSitesId = 1019;
inline constexpr int kBlockedHoursId = 1020;
inline constexpr int kBlockedSiteTextId = 1021;
inline constexpr int kBlockedCategoryListId = 1022;
inline constexpr int kBlockedReviewCheckId = 1032;
inline constexpr int kBlockedDetailsButtonId = 1033;
inline constexpr int kBlockedOverrideButtonId = 1034;
inline constexpr int kBlockedFrameId = 1038;

// Resource strings of the dialog.
inline constexpr std::uint32_t kSiteReviewUrlString = 40;
inline constexpr std::uint32_t kNotConnectedString = 56;
inline constexpr std::uint32_t kAnErrorHasOccurredString = 67;
inline constexpr std::uint32_t kCategoryNamesUrlString = 68;
inline constexpr std::uint32_t kCustomBlockingString = 74;
inline constexpr std::uint32_t kOverrideOpenString = 75;
inline constexpr std::uint32_t kOverrideClosedString = 76;
inline constexpr std::uint32_t kDetailsOpenString = 77;
inline constexpr std::uint32_t kDetailsClosedString = 78;
inline constexpr std::uint32_t kReviewFailedString = 79;
inline constexpr std::uint32_t kReviewSubmittedString = 80;
inline constexpr std::uint32_t kThisApplicationString = 89;

// The height a panel adds beyond the frame's.
inline constexpr int kPanelExtraHeight = 15;

// A factor for the override durations the dialog hands back, 1 unless a test sets it (0.05 makes a
// minute last 3 seconds); not positive: 1. Thread-safe.
void SetOverrideTimeScale(double scale);

class BlockedSiteDialog : public framework::MappedDialog<BlockedSiteDialog> {
 public:
  explicit BlockedSiteDialog(const BlockedSitePromptInput& input);

  static const Map& GetMessageMap();

  // The input after IDOK.
  const std::string& password() const { return password_; }
  float duration() const { return duration_; }
  int unit() const { return unit_; }
  int scope() const { return scope_; }

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(framework::DataExchange& dx) override;
  void OnOK() override;

 private:
  enum class Panel { kNone, kDetails, kOverride };

  void OnDetails();
  void OnOverride();
  framework::LRESULT OnLeftButton(framework::WPARAM, framework::LPARAM point);
  framework::LRESULT OnLeftButtonUp(framework::WPARAM, framework::LPARAM point);

  // Changes the dialog's height by `delta` pixels; false when the window is gone.
  bool Resize(int delta);
  int PanelHeight() const { return frame_.Height() + kPanelExtraHeight; }
  void ShowPanel(Panel panel);
  void ShowControl(int id, bool visible);
  void FillCategoryList();

  // Inputs.
  std::int32_t rule_blocked_ = 0;
  std::string group_;
  std::string user_;
  std::int32_t override_allowed_ = 0;
  std::int32_t category_bits_ = 0;
  std::string site_;
  // Bound controls and outputs.
  framework::ListBox* category_list_ = nullptr;
  int scope_ = 0;
  int unit_ = 0;
  float duration_ = 15.0f;
  std::string password_;
  int request_review_ = 0;
  framework::RECT frame_;
  Panel panel_ = Panel::kNone;
};

// Runs the dialog modally on the calling worker thread and hands back what the worker reads:
// the result and, after IDOK, password, duration (times the time scale), unit and scope.
BlockedSitePromptResult ShowBlockedSiteDialog(const BlockedSitePromptInput& input);

}  // namespace control
