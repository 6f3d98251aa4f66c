/*
 * Decides allow or block for one layer request, either on a worker thread (VerdictWorker) or at
 * once on the window's thread (DecideOnTheSpot), and ends overrides when their timer fires. A
 * Worker works through a text request (web request or site rules) or a connection request (custom
 * rules). It then checks site overrides, the site cache and the service, and for a block with
 * show-blocked set runs the gated blocked-site dialog, which may grant a timed override. Deliver
 * always stores the verdict before it signals the layer's event. The environment is one shared
 * snapshot, swapped under a mutex, which each decision copies for its whole run.
 */
#include "control/core/verdict_worker.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/regex.hpp>

#include "control/core/verdict_state.h"
#include "control/service/custom_rule.h"
#include "control/service/group_store.h"
#include "control/service/process_state.h"
#include "control/service/site_rule.h"
#include "control/trace/debug_trace.h"
#include "framework/core/exception.h"
#include "framework/core/resource_module.h"
#include "framework/core/timer.h"
#include "platform/named_event.h"
#include "protocol/wire.h"

namespace control {
namespace {

// Compared with the dialog's result; only this value leads to the override grant.
constexpr int kIdOk = 1;
// All bits set, so a connection matched by a custom rule carries every category into the dialog's
// mask arithmetic.
constexpr std::int32_t kEveryCategory = -1;

// Guards only the pointer swap; a worker holding a copy keeps its snapshot alive after a
// replacement.
std::mutex environment_mutex;
// Starts with every member unset, so workers run before SetVerdictWorkerEnvironment get the
// defaults described in the header.
std::shared_ptr<const VerdictWorkerEnvironment> current_environment =
    std::make_shared<const VerdictWorkerEnvironment>();

std::shared_ptr<const VerdictWorkerEnvironment> CurrentEnvironment() {
  std::lock_guard lock(environment_mutex);
  return current_environment;
}

// For example, response 2 with bits 5 gives "service response 2, categories 5".
std::string ServiceHow(const ServiceAnswer& answer) {
  return "service response " + std::to_string(answer.response) + ", categories " +
         std::to_string(answer.category_bits);
}

// What one worker finds out about its request on the way to the verdict.
struct Finding {
  // A request that matches nothing, such as a connection with no custom rule, stays allowed.
  std::int32_t verdict = protocol::kVerdictAllow;
  std::int32_t bits = 0;
  std::string url;
  std::string site;
  bool web = false;
  bool rule_blocked = false;
  bool rule_query = false;
  std::string rule_display;
  std::string how = "no match";  // how the verdict was reached, for the debug trace
};

// Used once per request; it keeps references to the request and the environment, which must
// outlive it.
class Worker {
 public:
  // `on_the_spot`: the worker may not wait, ask the service or show the dialog (see Decide).
  Worker(const LayerRequest& request, const VerdictWorkerEnvironment& environment, bool on_the_spot = false)
      : request_(request),
        environment_(environment),
        state_(ProcessVerdictState()),
        policy_(ProcessPolicy()),
        on_the_spot_(on_the_spot) {}

  // Steps up to the final verdict; the caller stores it. On the spot, nothing (and no change to
  // any shared state) when the verdict needs a wait, a service query or the dialog.
  std::optional<std::int32_t> Decide(platform::NamedEvent& layer_event) {
    // A cancelled login blocks before any wait, even on the spot.
    if (request_.cancelled != 0) return Traced(protocol::kVerdictBlock, "login cancelled");
    // On the spot this only polls with a zero timeout, so a login still in progress hands the
    // request to a thread.
    if (state_.ready.Wait(on_the_spot_ ? 0 : ScaledWaitMs(kReadyWaitMs)) != platform::WaitResult::kSignaled) {
      if (on_the_spot_) return std::nullopt;
      return Traced(protocol::kVerdictBlock, "no login in time");
    }
    // Any other kind, or a connection request without a record, keeps the default allow.
    if (request_.kind == kTextRequest) {
      DecideText();
    } else if (request_.kind == kConnectionRequest && request_.record) {
      DecideConnection(*request_.record);
    }
    // On the spot, any block that would open the dialog returns here, before AskUser has stored
    // anything.
    if (found_.verdict == protocol::kVerdictBlock && request_.showBlocked != 0) {
      if (on_the_spot_) return std::nullopt;
      AskUser(layer_event);
    }
    // Only set on the spot, so a worker thread always reaches a verdict and VerdictWorker may
    // dereference it.
    if (needs_thread_) return std::nullopt;
    // With the dialog requested, AskUser deals with the person instead.
    if (found_.verdict == protocol::kVerdictBlock && request_.showBlocked == 0 && environment_.tell_blocked)
      environment_.tell_blocked(BlockedSite());
    return Traced(found_.verdict, found_.how);
  }

 private:
  std::int32_t Traced(std::int32_t verdict, const std::string& how) const {
    if (DebugTraceOpen()) {
      const std::string subject = found_.web ? TraceUrl(found_.url) : found_.site;
      DebugTrace(VerdictTraceLine(verdict, subject, how, request_.eventName));
    }
    return verdict;
  }

  // What a notice of the block names: the web request's host, else what the dialog would show.
  std::string BlockedSite() const {
    if (found_.web) {
      const std::size_t start = found_.url.find("://") + 3;
      return found_.url.substr(start, found_.url.find('/', start) - start);
    }
    return found_.rule_display.empty() ? found_.site : found_.rule_display;
  }

  ServiceEndpoint Endpoint() const {
    return environment_.endpoint ? environment_.endpoint() : ServiceEndpoint::FromAppResources();
  }

  ServiceQueryRequest BaseQuery() const {
    ServiceQueryRequest query;
    query.group = request_.groupName;
    query.user = request_.userName;
    return query;
  }

  // The mask test, with `OverrideActive` held while the masks are read.
  bool MaskAllows(std::int32_t bits) {
    // Holding this lock keeps the flag from changing between reading it and testing the masks.
    const auto active = state_.override_active.Lock();
    const std::int32_t user_mask = policy_.user_mask.Get();
    if (active.Get()) {
      return CategoriesOverridden(bits, user_mask, policy_.group_override.Get());
    }
    return CategoriesAllowed(bits, user_mask);
  }

  // An unreachable service says nothing about the site, so its answer is not kept.
  void CacheAnswer(const ServiceAnswer& answer, const std::string& key) {
    // A do-not-store hint is honoured the same way.
    if (answer.cache_hint == kCacheDoNotStore || answer.response == kResponseUnreachable) return;
    state_.site_cache.Insert(key, answer.category_bits);
  }

  // On the spot: true (the verdict is left to a worker thread) where one would have to wait.
  bool HandOn() {
    // On a worker thread this returns false and the caller goes on to the service query.
    needs_thread_ = on_the_spot_;
    return needs_thread_;
  }

  void DecideText() {
    // Built once and shared by every worker; the host and the request target each end at the first
    // whitespace.
    static const boost::regex host_pattern("Host:\\s*([^\\s]+)\\s*");
    static const boost::regex get_pattern("GET\\s*([^\\s]+)\\s*");
    boost::smatch host;
    boost::smatch get;
    // Both must match; text without them is checked against the site rules instead.
    if (boost::regex_search(request_.text, host, host_pattern) &&
        boost::regex_search(request_.text, get, get_pattern)) {
      DecideWeb(host[1].str(), get[1].str());
    } else {
      DecideBySiteRules();
    }
  }

  void DecideWeb(const std::string& host, const std::string& path) {
    found_.web = true;
    found_.url = path.starts_with("http://") ? path : "http://" + host + path;
    const std::string dir = found_.url.substr(0, found_.url.rfind('/'));
    found_.site = dir;
    if (state_.overrides.Covers(dir)) {
      found_.verdict = protocol::kVerdictAllow;
      found_.how = "site override";
      return;
    }
    if (state_.site_cache.Lookup(dir, found_.bits)) {
      found_.verdict = MaskAllows(found_.bits) ? protocol::kVerdictAllow : protocol::kVerdictBlock;
      found_.how = "cache, categories " + std::to_string(found_.bits);
      return;
    }
    if (HandOn()) return;
    ServiceQueryRequest query = BaseQuery();
    std::string sent = found_.url;
    // Only the copy sent to the service has '&' turned into '+'; found_.url keeps it.
    std::replace(sent.begin(), sent.end(), '&', '+');
    query.url = std::move(sent);
    const ServiceAnswer answer = ServiceQuery(query, Endpoint());
    found_.bits = answer.category_bits;
    found_.verdict = MaskAllows(found_.bits) ? protocol::kVerdictAllow : protocol::kVerdictBlock;
    found_.how = ServiceHow(answer);
    // The exact-address hint caches the whole URL, any other hint the directory.
    CacheAnswer(answer, answer.cache_hint == kCacheExactAddress ? found_.url : dir);
  }

  void DecideBySiteRules() {
    std::optional<std::int32_t> rule_id;
    {
      // The rule table lock ends with this block, before the service query.
      const auto rules = policy_.site_rules.Lock();
      if (auto match = FindSiteRule(*rules, request_.text)) {
        rule_id = match->id;
        found_.rule_display = match->rule->display_text;
        found_.site = std::move(match->key);
      }
    }
    // No matching rule leaves the allow; on the spot, a match hands the request on.
    if (!rule_id || HandOn()) return;
    found_.rule_query = true;
    ServiceQueryRequest query = BaseQuery();
    query.site_rule = true;
    query.rule_id = *rule_id;
    query.rule_value = found_.site;
    const ServiceAnswer answer = ServiceQuery(query, Endpoint());
    found_.bits = answer.category_bits;
    // This path tests only the user mask and does not consult the override flag or the cache.
    found_.verdict = CategoriesAllowed(found_.bits, policy_.user_mask.Get()) ? protocol::kVerdictAllow
                                                                              : protocol::kVerdictBlock;
    found_.how = "site rule " + std::to_string(*rule_id) + ", " + ServiceHow(answer);
  }

  void DecideConnection(const protocol::ConnectionRecord& record) {
    const std::string path = record.ProgramPath();
    const std::string address = record.Address();
    const std::string port = std::to_string(record.port);
    const ConnectionKey key = ConnectionKey::From(address, record.port, path);
    // With no slash or backslash, npos + 1 is 0 and the whole path is kept; the name is lowercased
    // for display.
    std::string file_name = path.substr(path.find_last_of("\\/") + 1);
    std::transform(file_name.begin(), file_name.end(), file_name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

    // A worker keeps this lock across a service query: on the spot nobody waits for it.
    const auto rules = on_the_spot_ ? policy_.custom_rules.TryLock() : policy_.custom_rules.Lock();
    // Only a failed TryLock on the spot gets here; the worker thread waits in Lock instead.
    if (!rules) {
      HandOn();
      return;
    }
    const std::optional<CustomRuleMatch> match = FindCustomRule(**rules, key);
    if (!match) return;
    // The rule's action becomes the verdict as it is; only the ask-service action goes on.
    found_.verdict = match->rule->action;
    found_.bits = kEveryCategory;
    found_.site = file_name + " - " + address + ":" + port;
    found_.rule_display = match->rule->display_text;
    found_.rule_blocked = match->rule->action == kRuleActionBlock;
    found_.how = "connection rule " + std::to_string(match->id);
    if (found_.verdict != kRuleActionAskService) return;

    // From here the key for overrides, cache and query is "address:port" alone.
    found_.site = address + ":" + port;
    if (state_.overrides.Covers(found_.site)) {
      found_.verdict = protocol::kVerdictAllow;
      found_.how += ", site override";
      return;
    }
    if (state_.site_cache.Lookup(found_.site, found_.bits)) {
      // A service-derived allow reports its own verdict value, unlike a plain rule allow.
      found_.verdict = MaskAllows(found_.bits) ? protocol::kVerdictAllowAfterQuery : protocol::kVerdictBlock;
      found_.how += ", cache, categories " + std::to_string(found_.bits);
      return;
    }
    if (HandOn()) return;
    ServiceQueryRequest query = BaseQuery();
    query.rule_id = match->id;
    query.rule_value = found_.site;
    const ServiceAnswer answer = ServiceQuery(query, Endpoint());
    found_.bits = answer.category_bits;
    found_.verdict = MaskAllows(found_.bits) ? protocol::kVerdictAllowAfterQuery : protocol::kVerdictBlock;
    found_.how += ", " + ServiceHow(answer);
    CacheAnswer(answer, found_.site);
  }

  // The blocked-site flow: one worker at a time, through the gate.
  void AskUser(platform::NamedEvent& layer_event) {
    // A worker that cannot get the gate in time leaves the block unchanged.
    if (state_.blocked_gate.Wait(ScaledWaitMs(kBlockedGateWaitMs)) !=
        platform::WaitResult::kSignaled) {
      return;
    }
    const GuardedEvent::Held gate = state_.blocked_gate.Hold();
    // Closing the gate makes other workers wait in the Wait above until Reopen sets it.
    gate.Reset();
    // Opens the gate again however this flow ends, before its lock is released.
    struct Reopen {
      const GuardedEvent::Held& gate;
      ~Reopen() { gate.Set(); }
    } reopen{gate};

    // Example: bits 0b0110 with user mask 0b0011 give s = 0b0010; a group override of 0b0010 gives
    // o = s, so every blocked category is overridable.
    const std::int32_t s = found_.bits & policy_.user_mask.Get();
    const std::int32_t o = s & policy_.group_override.Get();
    // Checked again now because another worker's dialog may have granted an override while this
    // one waited.
    const bool passes = state_.override_active.Get() ? s == o : state_.overrides.Covers(found_.site);
    if (passes) {
      found_.verdict = protocol::kVerdictAllow;
      found_.how += ", override in force";
      return;
    }
    // The interim verdict is stored and signalled before the modal dialog runs.
    state_.verdicts.Store(request_.eventName, protocol::kVerdictAsking);
    layer_event.Set();

    // Without a dialog the block stands.
    if (!environment_.show_blocked_site) return;
    BlockedSitePromptInput input;
    if (found_.web) {
      input.site = found_.url;
    } else if ((found_.rule_blocked || found_.rule_query) && !found_.rule_display.empty()) {
      input.site = found_.rule_display;
    } else {
      input.site = found_.site;
    }
    input.user = request_.userName;
    input.group = request_.groupName;
    input.blocked_categories = s;
    input.all_overridable = s == o;
    input.rule_blocked = found_.rule_blocked;
    const BlockedSitePromptResult answer = environment_.show_blocked_site(input);
    found_.how += ", blocked-site dialog";
    if (answer.result == kIdOk) GrantOverride(answer);
  }

  void GrantOverride(const BlockedSitePromptResult& answer) {
    GroupStore store(request_.dataFolder, request_.groupName, request_.guid, Endpoint());
    const std::string stored = store.GetPassword(kGroupDataFile);
    // An empty stored password never matches; the message appears only when a password was typed.
    if (stored.empty() || stored != answer.password) {
      if (!answer.password.empty() && environment_.show_message) {
        const auto module = framework::AppResourceModule();
        const auto text = module ? module->LoadString(kOverrideFailedString) : std::nullopt;
        environment_.show_message(std::string(text.value_or("")));
      }
      found_.how += ", wrong override password";
      return;
    }
    found_.verdict = protocol::kVerdictAllow;
    found_.how += ", override granted";
    // Example: 30 minutes is 1800 s, so 1,800,000 ms.
    const double seconds = answer.duration * (answer.unit == kOverrideUnitMinutes ? 60 : 3600);
    // Kept within the timer's range: a negative or huge duration has no meaning here.
    const double ms = std::clamp(seconds * 1000, 0.0, 4294967295.0);

    // OnOverrideExpiry takes this lock too, so the timer cannot remove the entry before it is
    // stored.
    const auto overrides = state_.overrides.Lock();
    // The timer id doubles as the override's key; with two entries it is 3.
    const auto id = static_cast<std::uint32_t>(overrides->GetCount() + 1);
    // A failed timer or an empty site still allows this request but records no override.
    if (framework::SetTimer(request_.window, id, static_cast<framework::UINT>(ms)) == 0 ||
        found_.site.empty()) {
      return;
    }
    // No entry is stored under this id, so at expiry RemoveKey fails and the flag is cleared.
    if (answer.scope == kOverrideScopeAll) {
      state_.override_active.Set(true);
      return;
    }
    std::string prefix = found_.site;
    if (found_.rule_blocked) {
      // "program - address:port" keeps the program's file name.
      const std::size_t dash = prefix.find('-');
      prefix = dash == std::string::npos || dash == 0 ? std::string() : prefix.substr(0, dash - 1);
    }
    overrides->SetAt(id, std::move(prefix));
  }

  const LayerRequest& request_;
  const VerdictWorkerEnvironment& environment_;
  VerdictState& state_;
  PolicyState& policy_;
  const bool on_the_spot_;
  bool needs_thread_ = false;
  Finding found_;
};

// Stores the verdict (replacing an interim 7) and signals the layer's event.
void Deliver(const std::string& event_name, std::int32_t verdict, platform::NamedEvent& layer_event) {
  try {
    ProcessVerdictState().verdicts.Store(event_name, verdict);
  } catch (const std::exception&) {
    // Not stored: the layer's query then finds no verdict, which reads as a block.
  }
  // Signalled even when storing failed.
  layer_event.Set();
}

}  // namespace

void SetVerdictWorkerEnvironment(VerdictWorkerEnvironment replacement) {
  // Built outside the lock; the old environment is freed when the last worker drops its copy.
  auto next = std::make_shared<const VerdictWorkerEnvironment>(std::move(replacement));
  std::lock_guard lock(environment_mutex);
  current_environment = std::move(next);
}

// Nothing may leave a worker thread (an escaping exception would end the program), not even when
// memory runs out while storing the verdict or reporting an error.
void VerdictWorker(std::unique_ptr<LayerRequest> request) {
  // Default-constructed, so Deliver still has an event if Open throws.
  platform::NamedEvent layer_event;
  std::int32_t verdict = protocol::kVerdictBlock;
  try {
    layer_event = platform::NamedEvent::Open(request->eventName);
    const auto current = CurrentEnvironment();
    verdict = *Worker(*request, *current).Decide(layer_event);
  } catch (const std::exception& error) {
    // Every lock is released by now; the layer still gets an answer.
    verdict = protocol::kVerdictBlock;
    try {
      std::cerr << framework::CaughtErrorText(error) << '\n';
      DebugTrace(VerdictTraceLine(verdict, "", "error", request->eventName));
    } catch (const std::exception&) {
    }
  }
  Deliver(request->eventName, verdict, layer_event);
}

bool DecideOnTheSpot(const LayerRequest& request) {
  try {
    platform::NamedEvent no_dialog;
    const auto current = CurrentEnvironment();
    // This event is never set, because on the spot Decide returns before AskUser.
    const std::optional<std::int32_t> verdict = Worker(request, *current, /*on_the_spot=*/true).Decide(no_dialog);
    if (!verdict) return false;
    // The layer's event is opened only once a verdict exists, so a hand-on opens nothing.
    platform::NamedEvent layer_event = platform::NamedEvent::Open(request.eventName);
    Deliver(request.eventName, *verdict, layer_event);
    return true;
  } catch (const std::exception&) {
    // Left to a worker thread, which reports what went wrong.
    return false;
  }
}

void OnOverrideExpiry(framework::HWND window, framework::UINT_PTR id) {
  // Killed first so the timer does not fire again.
  framework::KillTimer(window, id);
  VerdictState& state = ProcessVerdictState();
  const auto overrides = state.overrides.Lock();
  // No site entry under this id marks an all-categories override, which is ended here.
  if (!overrides->RemoveKey(static_cast<std::uint32_t>(id))) state.override_active.Set(false);
}

}  // namespace control
