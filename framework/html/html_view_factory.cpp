/*
 * Makes each HTML view through the one installed factory, falling back to the headless view.
 */
#include "framework/html/html_view_factory.h"

#include "framework/html/headless_html_view.h"

namespace framework {
namespace {

HtmlViewFactory& Factory() {
  static HtmlViewFactory factory;
  return factory;
}

}  // namespace

void SetHtmlViewFactory(HtmlViewFactory factory) { Factory() = std::move(factory); }

std::unique_ptr<HtmlView> CreateHtmlView(const std::string& http_agent) {
  if (Factory())
    if (std::unique_ptr<HtmlView> view = Factory()(http_agent)) return view;
  // Reached when no factory is installed or the factory returned null for this thread.
  return std::make_unique<HeadlessHtmlView>(http_agent);
}

}  // namespace framework
