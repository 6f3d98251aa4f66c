#pragma once
// HTML views drawn by the browser engine, for programs that show pages. The engine's view is a
// module of its own (gtk_web_engine_module.h), loaded the first time a window of the GTK thread
// asks for a view and never unloaded: a program that never shows a page never maps the engine,
// whose libraries are tens of megabytes and which starts threads when loaded. Such programs are
// linked to export their symbols: the module uses the program's framework.
//
// Threads: SetWebEngineEnvironment in main, before any thread starts (setenv is unsafe while
// other threads read the environment); UseWebEngineViews once after the GTK backend started.
namespace framework {

// The engine's environment, read by the engine in this process and passed on to its processes
// (docs/engine-memory.md has the figures); a value set before the program started wins.
void SetWebEngineEnvironment();

// HTML views created on the GTK thread from now on are engine views, whose widgets the host
// controls place; other threads keep the headless view. When the module cannot be loaded (its
// file or a library it needs missing) the reason goes to stderr once, and each window gets the
// headless view with the reason drawn where the page would be: the window keeps working.
void UseWebEngineViews();

}  // namespace framework
