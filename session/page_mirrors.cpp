/*
 * Keeps one browser-engine view per page of the control program's state, keyed by the model view's
 * handle. Mirror records the wanted pages, drops the views of pages gone and makes views for new
 * pages. Those views send the person's navigations and edits as input, and Mirror schedules one
 * idle Sync. Sync navigates wherever the load number changed, then makes the edits not yet made.
 * Because navigating runs the main context, Mirror can be reentered meanwhile. syncing_, again_
 * and retired_ keep the views alive through this and restart the pass.
 */
#include "session/page_mirrors.h"

#include <algorithm>

#include "framework/backend/gtk/gtk_engine_widget.h"
#include "framework/html/html_view_factory.h"
#include "session/session_trace.h"

namespace session {
namespace {

using framework::PageEdit;
using framework::PersonInput;

// Replays one recorded edit of the control program's view on the engine view.
void Make(framework::HtmlView& view, const PageEdit& edit) {
  switch (edit.kind) {
    case PageEdit::Kind::kClick:
      view.Click(edit.id);
      break;
    case PageEdit::Kind::kValue:
      view.SetValue(edit.id, edit.value);
      break;
    case PageEdit::Kind::kCheck:
      view.SetChecked(edit.id, edit.checked);
      break;
    case PageEdit::Kind::kOption:
      view.AddOption(edit.id, edit.text, edit.value);
      break;
  }
}

}  // namespace

PageMirrors::~PageMirrors() {
  if (idle_) g_source_remove(idle_);
}

void PageMirrors::Mirror(const std::vector<framework::PageState>& pages) {
  wanted_ = pages;
  for (auto it = mirrors_.begin(); it != mirrors_.end();) {
    const bool shown = std::any_of(pages.begin(), pages.end(), [&it](const auto& page) { return page.view == it->first; });
    if (shown) {
      ++it;
      continue;
    }
    // A sync may be inside this view's Navigate right now. Moving it to retired_ keeps the object
    // alive until Sync ends, instead of destroying it under the running load.
    if (syncing_) retired_.push_back(std::move(it->second));
    it = mirrors_.erase(it);
  }
  for (const framework::PageState& page : pages) {
    if (mirrors_.contains(page.view)) continue;
    auto mirror = std::make_unique<Shown>();
    mirror->view = framework::CreateHtmlView();
    const framework::HWND view = page.view;
    // The host is looked up when the input happens, not now, so the input names the dialog and
    // control showing the view at that moment. Without a host the input is dropped.
    auto give = [this, view](PersonInput input) {
      const std::optional<Host> host = host_of_(view);
      if (!host) return;
      input.window = host->dialog;
      input.control = host->control;
      give_(input);
    };
    mirror->view->HandPersonActions(
        [give](const std::string& url, framework::PersonNavigation how) {
          give({.kind = PersonInput::Kind::kPageNavigate, .text = url, .flag = how == framework::PersonNavigation::kForm});
        },
        [give](const std::string& id, const std::string& type, const std::string& value, bool checked) {
          // Checkboxes and radios report their checked state; every other input type reports its
          // value.
          if (type == "checkbox" || type == "radio") give({.kind = PersonInput::Kind::kPageCheck, .text = id, .flag = checked});
          else give({.kind = PersonInput::Kind::kPageValue, .text = id, .value = value});
        });
    mirrors_.emplace(page.view, std::move(mirror));
  }
  // At most one idle callback is pending, so several Mirror calls before it runs lead to one Sync
  // of the latest wanted_.
  if (!idle_) idle_ = g_idle_add(OnIdle, this);
}

GtkWidget* PageMirrors::WidgetOf(framework::HWND view) const {
  auto found = mirrors_.find(view);
  return found == mirrors_.end() ? nullptr : framework::EngineWidgetOf(found->second->view.get());
}

gboolean PageMirrors::OnIdle(gpointer self) {
  auto* mirrors = static_cast<PageMirrors*>(self);
  mirrors->idle_ = 0;
  mirrors->Sync();
  return G_SOURCE_REMOVE;
}

void PageMirrors::Sync() {
  // A load waits in the main context, where a new state may come and ask again.
  if (syncing_) {
    again_ = true;
    return;
  }
  syncing_ = true;
  do {
    again_ = false;
    // Copied because a reentrant Mirror can replace wanted_ while a Navigate waits.
    const std::vector<framework::PageState> pages = wanted_;
    for (const framework::PageState& page : pages) {
      auto found = mirrors_.find(page.view);
      if (found == mirrors_.end()) continue;
      Shown* mirror = found->second.get();
      // Example: a mirror at load 3 with 5 edits made gets a state with load 4. It navigates again
      // and resets its count to 0, so edits of load 4 start from the first.
      if (mirror->load != page.load) {
        mirror->load = page.load;
        mirror->edits_made = 0;
        if (mirror->view->Navigate(page.url) == framework::NavigateResult::kFailed)
          Trace("the page " + page.url + " cannot be shown: " + mirror->view->LoadError());
        if (again_) break;  // the state changed while the page loaded: begin anew
      }
      // A mirror gone meanwhile is no longer in the map.
      found = mirrors_.find(page.view);
      // Compares pointers as well, because the page may have been dropped and a new mirror made
      // under the same handle during the load.
      if (found == mirrors_.end() || found->second.get() != mirror) continue;
      // Example: with edits_made 2 and 5 edits, edits 2, 3 and 4 are made. If again_ gets set, the
      // loop stops early and the next pass resumes from the count reached.
      for (; mirror->edits_made < page.edits.size() && !again_; ++mirror->edits_made)
        Make(*mirror->view, page.edits[mirror->edits_made]);
    }
  } while (again_);
  syncing_ = false;
  // Only now can retired views be destroyed, since no Navigate of theirs is running any more.
  retired_.clear();
}

}  // namespace session
