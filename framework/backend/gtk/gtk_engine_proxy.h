#pragma once
// The browser engine's network loads (http, https) reach the hosts the HTTP client reaches: when
// the machine's hosts file holds a redirection, an engine context is given this process's
// forwarding proxy (forwarding_proxy.h, started for the first such context and stopped at exit),
// which applies the redirections to every connection. Without one the context keeps the engine's
// own proxy handling (the environment's or the desktop's proxy) untouched.
//
// Threads: the GTK thread.
#include <webkit2/webkit2.h>

namespace framework {

void RouteThroughHostRedirections(WebKitWebContext* context);

}  // namespace framework
