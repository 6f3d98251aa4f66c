#pragma once
// Which HTML view a window gets: the desktop backend installs a factory for its browser engine at
// start; without one (headless, or a thread the engine cannot serve) the window gets the headless
// view.
//
// Threads: SetHtmlViewFactory runs once at start, before any window is made; CreateHtmlView runs
// on the thread that will own the view.
#include <functional>
#include <memory>
#include <string>

#include "framework/html/html_view.h"

namespace framework {

// Returns the view for the calling thread, or null to leave it to the headless view.
using HtmlViewFactory = std::function<std::unique_ptr<HtmlView>(const std::string& http_agent)>;

void SetHtmlViewFactory(HtmlViewFactory factory);

// `http_agent` is the agent name the view fetches http and https pages with.
std::unique_ptr<HtmlView> CreateHtmlView(const std::string& http_agent = "Quorin7");

}  // namespace framework
