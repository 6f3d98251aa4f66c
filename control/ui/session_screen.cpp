/*
 * Connects the control program's trace and debug-file hooks to the session endpoint, and sends
 * blocked-site notices through it at a limited rate.
 */
#include "control/ui/session_screen.h"

#include "control/trace/trace.h"
#include "control/ui/blocked_notice_limiter.h"
#include "control/ui/debug_log.h"
#include "framework/backend/session/session_endpoint.h"

namespace control {

void UseSessionScreen() {
  framework::SetSessionTrace([](const std::string& line) { Trace(line); });
  // The chooser copies the request's five fields into the endpoint's save dialog. A cancelled
  // dialog gives nothing; otherwise the chosen path and descriptor are passed on, with the
  // descriptor moved out of the result.
  SetDebugFileChooser([](framework::HWND owner, const DebugFileRequest& request) -> std::optional<ChosenDebugFile> {
    std::optional<framework::SessionFile> chosen = framework::RunSessionSaveDialog(
        owner, {request.default_ext, request.file_name, request.flags, request.filter, request.title});
    if (!chosen) return std::nullopt;
    return ChosenDebugFile{chosen->path, std::move(chosen->descriptor)};
  });
  SetDebugFileOpener({.reopen = framework::RequestSessionFile, .forget = framework::CancelSessionFile});
}

void TellBlockedSite(const std::string& summary, const std::string& site) {
  // One limiter serves all callers and is built on first use; Allow decides by site and the
  // current time.
  static BlockedNoticeLimiter limiter;
  if (!limiter.Allow(site, BlockedNoticeLimiter::Clock::now())) return;
  const std::string text = "Blocked: " + site;
  if (!framework::SendSessionNotice(summary, text)) Trace("no session program to tell \"" + text + "\"");
}

}  // namespace control
