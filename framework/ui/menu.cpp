/*
 * Builds menu trees from resource templates and applies the Windows item queries and state changes
 * to them. Popups are tracked in a process-wide registry: a modal loop on the opening thread polls
 * its record, and any thread may close it. A choice passes from Close, which marks the record and
 * wakes the opener's queue, to TrackPopupMenu. TrackPopupMenu leaves its loop, posts WM_COMMAND
 * and calls Finish, which releases the waiting closer. Menu bars live in a separate process-wide
 * map keyed by window handle.
 */
#include "framework/ui/menu.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "framework/core/find_window.h"
#include "framework/core/message_loop.h"
#include "framework/core/owner_thread_call.h"
#include "framework/core/resource_module.h"
#include "framework/core/send_message.h"
#include "framework/core/thread_queue.h"
#include "framework/core/ui_changes.h"

namespace framework {
namespace {

UINT TemplateState(std::uint32_t flags) {
  return flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_POPUP | MF_SEPARATOR | MFS_DEFAULT);
}

void AddItems(Menu& menu, std::span<const Q7MenuItem> items) {
  for (const Q7MenuItem& source : items) {
    MenuItem item{source.text, source.command_id, TemplateState(source.flags), nullptr};
    // A popup entry carries no command of its own, so its id is zeroed and its children are added
    // recursively into a fresh submenu.
    if (item.IsPopup()) {
      item.id = 0;
      item.submenu = std::make_shared<Menu>();
      AddItems(*item.submenu, Items(source));
    }
    menu.items().push_back(std::move(item));
  }
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The text a person reads: "&" marks removed ("&&" stands for one "&").
std::string PlainText(const std::string& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An "&" skips to the character after it, so "&&" yields one "&" and "E&xit" yields "Exit". A
    // trailing "&" is kept, since nothing follows it.
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    plain += text[i];
  }
  return plain;
}

// The record of one tracked popup, shared between the thread running its modal loop and the
// threads that list or close it.
struct TrackedPopup {
  std::uint64_t serial;
  HWND owner;
  std::shared_ptr<const Menu> menu;
  std::shared_ptr<ThreadQueue> queue;
  bool closed = false;
  UINT choice = 0;
  bool finished = false;  // its loop has ended and its command is posted
};

class PopupRegistry {
 public:
  static PopupRegistry& Instance() {
    static PopupRegistry registry;
    return registry;
  }

  std::shared_ptr<TrackedPopup> Open(HWND owner, std::shared_ptr<const Menu> menu) {
    std::shared_ptr<TrackedPopup> popup;
    {
      std::lock_guard lock(mutex_);
      // The opening thread's queue is stored so that a closer can wake that thread's loop. Serials
      // count up from 1.
      popup = std::make_shared<TrackedPopup>(
          TrackedPopup{++next_serial_, owner, std::move(menu), ThreadQueue::Current()});
      open_.push_back(popup);
    }
    NoteUiChange();
    return popup;
  }
  void Remove(const std::shared_ptr<TrackedPopup>& popup) {
    {
      std::lock_guard lock(mutex_);
      std::erase(open_, popup);
    }
    NoteUiChange();
  }
  void Finish(TrackedPopup& popup) {
    {
      std::lock_guard lock(mutex_);
      popup.finished = true;
    }
    finished_.notify_all();
  }
  // Waits (bounded) until `popup`'s loop has ended, so that the command it posts is queued before
  // anything the caller does next; never on the popup's own thread, whose loop must run to end it.
  void WaitFinished(const TrackedPopup& popup) {
    if (ThreadQueue::CurrentIfExists() == popup.queue.get()) return;
    std::unique_lock lock(mutex_);
    // The wait lasts at most five seconds. After that it returns even if the popup has not
    // finished, so the caller's next step may come before the posted command.
    finished_.wait_for(lock, std::chrono::seconds(5), [&popup] { return popup.finished; });
  }
  bool IsClosed(const TrackedPopup& popup) {
    std::lock_guard lock(mutex_);
    return popup.closed;
  }
  std::vector<OpenPopup> List() {
    std::lock_guard lock(mutex_);
    std::vector<OpenPopup> list;
    // A closed popup stays in open_ until its own loop removes it, so it is skipped here.
    for (const auto& popup : open_)
      if (!popup->closed) list.push_back({popup->serial, popup->owner, popup->menu});
    return list;
  }
  // Closes the newest open popup with `choice` after `accept` agreed to its menu.
  // A choice from another thread (automation) returns once the popup's command is posted.
  template <class Accept>
  ChooseResult Close(Accept accept) {
    std::shared_ptr<TrackedPopup> closed;
    {
      std::lock_guard lock(mutex_);
      // Popups are appended as they open, so searching from the back finds the newest unclosed one
      // first.
      auto newest = std::find_if(open_.rbegin(), open_.rend(), [](const auto& p) { return !p->closed; });
      if (newest == open_.rend()) return ChooseResult::kNoPopup;
      TrackedPopup& popup = **newest;
      UINT choice = 0;
      // accept runs under the registry mutex and fills choice only when it answers kChosen. Any
      // other answer leaves the popup open and is returned as is.
      ChooseResult result = accept(*popup.menu, choice);
      if (result != ChooseResult::kChosen) return result;
      popup.closed = true;
      popup.choice = choice;
      popup.queue->Wake();
      closed = *newest;
    }
    NoteUiChange();
    // This runs after the mutex is released, because Finish on the popup's thread needs the same
    // mutex.
    WaitFinished(*closed);
    return ChooseResult::kChosen;
  }

 private:
  std::mutex mutex_;
  std::condition_variable finished_;
  std::uint64_t next_serial_ = 0;
  std::vector<std::shared_ptr<TrackedPopup>> open_;
};

class MenuBars {
 public:
  static MenuBars& Instance() {
    static MenuBars bars;
    return bars;
  }
  void Set(HWND hwnd, std::unique_ptr<Menu> menu) {
    std::unique_ptr<Menu> previous;
    std::lock_guard lock(mutex_);
    // previous is declared before the lock guard, so the old bar is destroyed after the mutex is
    // released.
    if (auto it = bars_.find(hwnd); it != bars_.end()) {
      previous = std::move(it->second);
      bars_.erase(it);
    }
    if (menu) bars_.emplace(hwnd, std::move(menu));
    NoteUiChange();  // the window's view shows the bar
  }
  Menu* Get(HWND hwnd) {
    std::lock_guard lock(mutex_);
    auto it = bars_.find(hwnd);
    return it == bars_.end() ? nullptr : it->second.get();
  }

 private:
  std::mutex mutex_;
  std::map<HWND, std::unique_ptr<Menu>> bars_;
};

}  // namespace

std::unique_ptr<Menu> Menu::Clone() const {
  auto copy = std::make_unique<Menu>();
  for (const MenuItem& item : items_) {
    MenuItem copied{item.text, item.id, item.state, nullptr};
    // Each submenu is cloned as well, so the copy shares no Menu with the original.
    if (item.submenu) copied.submenu = std::shared_ptr<Menu>(item.submenu->Clone());
    copy->items_.push_back(std::move(copied));
  }
  return copy;
}

Menu* Menu::GetSubMenu(int pos) const {
  if (pos < 0 || pos >= GetMenuItemCount()) return nullptr;
  return items_[pos].submenu.get();
}

UINT Menu::GetMenuItemID(int pos) const {
  if (pos < 0 || pos >= GetMenuItemCount() || items_[pos].IsPopup()) return kNoMenuItem;
  return items_[pos].id;
}

const MenuItem* Menu::Find(UINT item, UINT flags) const {
  // By position, only this menu is looked at. By command, the search descends depth-first into
  // each popup's submenu, skips separators and returns the first match.
  if (flags & MF_BYPOSITION) return item < items_.size() ? &items_[item] : nullptr;
  for (const MenuItem& candidate : items_) {
    if (candidate.IsPopup()) {
      if (const MenuItem* found = candidate.submenu->Find(item, flags)) return found;
    } else if (!candidate.IsSeparator() && candidate.id == item) {
      return &candidate;
    }
  }
  return nullptr;
}

MenuItem* Menu::Find(UINT item, UINT flags) {
  return const_cast<MenuItem*>(static_cast<const Menu&>(*this).Find(item, flags));
}

UINT Menu::GetMenuState(UINT item, UINT flags) const {
  const MenuItem* found = Find(item, flags);
  return found ? found->state : kNoMenuItem;
}

bool operator==(const Menu& a, const Menu& b) {
  return std::equal(a.items().begin(), a.items().end(), b.items().begin(), b.items().end(),
                    [](const MenuItem& x, const MenuItem& y) {
                      // Submenus compare recursively, and an item with a submenu never equals one
                      // without.
                      return x.text == y.text && x.id == y.id && x.state == y.state &&
                             (x.submenu && y.submenu ? *x.submenu == *y.submenu : !x.submenu && !y.submenu);
                    });
}

UINT Menu::EnableMenuItem(UINT item, UINT flags) {
  MenuItem* found = Find(item, flags);
  if (!found) return kNoMenuItem;
  // Returns the old gray and disable bits and replaces them with those in flags. For example,
  // state MF_GRAYED|MF_CHECKED with flags MF_DISABLED becomes MF_DISABLED|MF_CHECKED and returns
  // MF_GRAYED.
  UINT previous = found->state & (MF_GRAYED | MF_DISABLED);
  found->state = (found->state & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  NoteUiChange();  // a menu bar shows the item
  return previous;
}

UINT Menu::CheckMenuItem(UINT item, UINT flags) {
  MenuItem* found = Find(item, flags);
  if (!found) return kNoMenuItem;
  UINT previous = found->state & MF_CHECKED;
  found->state = (found->state & ~MF_CHECKED) | (flags & MF_CHECKED);
  NoteUiChange();
  return previous;
}

bool Menu::SetDefaultItem(UINT item, bool by_position) {
  MenuItem* chosen = nullptr;
  // With kNoMenuItem nothing is looked up, chosen stays null, and the loop below only clears every
  // default bit.
  if (item != kNoMenuItem) {
    if (by_position) {
      chosen = item < items_.size() ? &items_[item] : nullptr;
    } else {
      auto it = std::find_if(items_.begin(), items_.end(),
                             [item](const MenuItem& m) { return !m.IsPopup() && !m.IsSeparator() && m.id == item; });
      chosen = it == items_.end() ? nullptr : &*it;
    }
    // A missing item returns before any bit is cleared, so the old default stays.
    if (!chosen) return false;
  }
  for (MenuItem& candidate : items_) candidate.state &= ~MFS_DEFAULT;
  if (chosen) chosen->state |= MFS_DEFAULT;
  return true;
}

int Menu::GetDefaultItem() const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].state & MFS_DEFAULT) return static_cast<int>(i);
  return -1;
}

std::unique_ptr<Menu> LoadMenu(const ResourceModule& module, UINT id) {
  const Q7Menu* resource = module.FindMenu(id);
  if (!resource) return nullptr;
  auto menu = std::make_unique<Menu>();
  AddItems(*menu, Items(*resource));
  return menu;
}

std::unique_ptr<Menu> LoadMenu(UINT id) {
  auto module = AppResourceModule();
  return module ? LoadMenu(*module, id) : nullptr;
}

bool MenuItemMatches(const MenuItem& item, const std::string& key) {
  if (key.empty() || item.IsSeparator() || item.IsPopup()) return false;
  UINT id = 0;
  // A key made only of decimal digits is taken as a command id: "101" matches id 101 whatever the
  // text. Keys such as "101a", "-5", or digits too large for UINT are compared as text instead.
  auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), id);
  if (error == std::errc() && end == key.data() + key.size()) return item.id == id;
  // Both sides lose their "&" marks before comparing, so a key of "&Exit" also names "E&xit".
  return Lower(PlainText(item.text)) == Lower(PlainText(key));
}

const MenuItem* FindMenuItem(const Menu& menu, const std::string& key) {
  for (const MenuItem& item : menu.items()) {
    if (item.IsPopup()) {
      if (const MenuItem* found = FindMenuItem(*item.submenu, key)) return found;
    } else if (MenuItemMatches(item, key)) {
      return &item;
    }
  }
  return nullptr;
}

UINT TrackPopupMenu(const Menu& popup, UINT flags, int, int, HWND owner) {
  auto& registry = PopupRegistry::Instance();
  // The registry holds a clone, so the caller may change or free popup while it is tracked, and
  // OpenPopups shows the menu as it was when it opened.
  auto tracked = registry.Open(owner, std::shared_ptr<const Menu>(popup.Clone()));
  // The loop ends once a closer has marked the record or the owner window is gone.
  RunModalLoop([&] { return registry.IsClosed(*tracked) || !IsWindow(owner); });
  registry.Remove(tracked);
  // A popup left by WM_QUIT or by its owner's end counts as dismissed. Out of the registry, the
  // record is no longer written by others, so it is read without the lock.
  UINT choice = tracked->closed ? tracked->choice : 0;
  // The command is posted before Finish, so a closer waiting in WaitFinished returns only after
  // WM_COMMAND is in the owner's queue.
  if (!(flags & TPM_RETURNCMD) && choice != 0) PostMessage(owner, WM_COMMAND, MAKEWPARAM(choice, 0), 0);
  registry.Finish(*tracked);
  if (flags & TPM_RETURNCMD) return choice;
  // Without TPM_RETURNCMD, only chosen versus dismissed is reported, as 1 or 0.
  return choice == 0 ? 0 : 1;
}

std::vector<OpenPopup> OpenPopups() { return PopupRegistry::Instance().List(); }

ChooseResult ChoosePopupItem(const std::string& key) {
  return PopupRegistry::Instance().Close([&key](const Menu& menu, UINT& choice) {
    const MenuItem* item = FindMenuItem(menu, key);
    if (!item) return ChooseResult::kNoItem;
    if (!item->IsEnabled()) return ChooseResult::kDisabled;
    choice = item->id;
    return ChooseResult::kChosen;
  });
}

bool DismissPopup() {
  return PopupRegistry::Instance().Close([](const Menu&, UINT& choice) {
           // Dismissal is a close with choice 0, which TrackPopupMenu treats as no selection and
           // posts nothing for.
           choice = 0;
           return ChooseResult::kChosen;
         }) == ChooseResult::kChosen;
}

void SetMenu(HWND hwnd, std::unique_ptr<Menu> menu) {
  // Only attaching enables owner-thread calls; detaching with null leaves them as they were.
  if (menu) EnableOwnerThreadCalls();
  MenuBars::Instance().Set(hwnd, std::move(menu));
}

Menu* GetMenu(HWND hwnd) { return MenuBars::Instance().Get(hwnd); }

}  // namespace framework
