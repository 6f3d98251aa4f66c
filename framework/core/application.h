#pragma once
// The application object: one per process, created before Main runs and living until it
// returns. It owns the main thread's message loop, the command line and the main window pointer.
//
//   class ControlApp : public framework::Application { bool InitInstance() override; ... };
//   int main(int argc, char** argv) { ControlApp app; return app.Main(argc, argv); }
//
// Threads: Main, Run and the virtual operations run on the main thread; the accessors may be read
// from any thread once start-up is done.
#include <string>

namespace framework {

class ResourceModule;  // framework/core/resource_module.h
class Window;

class Application {
 public:
  Application();  // becomes the process's application (GetApp)
  virtual ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Takes the command line, runs InitInstance and, when it succeeds, Run. Returns the exit code:
  // 0 when InitInstance fails (the process ends at once: no loop, no ExitInstance).
  int Main(int argc, char** argv);

  // Start-up: true enters the message loop, false ends the process at once.
  virtual bool InitInstance() { return true; }
  // Runs after the loop; the process exit code (the default: the WM_QUIT code).
  virtual int ExitInstance() { return quit_code_; }
  // The main thread's message loop until WM_QUIT, then ExitInstance; its result.
  virtual int Run();

  // The program's arguments as one text without the program path; arguments holding blanks are
  // enclosed in double quotes, as on a Windows command line.
  const std::string& command_line() const { return command_line_; }
  void SetCommandLine(int argc, char** argv);

  // The main window; destroying it ends the message loop (and clears the pointer).
  Window* main_window() const { return main_window_; }
  void SetMainWindow(Window* window) { main_window_ = window; }

  // The module every resource is loaded from; not owned.
  ResourceModule* resource_module() const { return resource_module_; }
  void SetResourceModule(ResourceModule* module) { resource_module_ = module; }

 protected:
  int quit_code_ = 0;

 private:
  std::string command_line_;
  Window* main_window_ = nullptr;
  ResourceModule* resource_module_ = nullptr;
};

// The process's application, or null.
Application* GetApp();

}  // namespace framework
