// A page as the HTML view loads it (a page from the service or a resource): the document, every
// form's submission by each of its buttons, and the refresh meta element.
#include <string_view>

#include "framework/html/form_submission.h"
#include "framework/html/html_document.h"
#include "framework/html/meta_refresh.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  constexpr std::string_view kPageUrl = "http://service.test/dir/page.asp?GN=g";
  framework::HtmlDocument document(std::string_view(reinterpret_cast<const char*>(data), size));
  document.Title();
  const auto elements = document.root().Descendants();
  for (framework::HtmlElement* element : elements) {
    element->Value();
    element->Disabled();
    element->LabelledControl();
  }
  for (framework::HtmlElement* form : document.Forms()) {
    framework::FormSubmissionUrl(*form, nullptr, kPageUrl);
    framework::EncodeFormUrlencoded(framework::FormEntries(*form, nullptr));
    for (framework::HtmlElement* element : form->Descendants()) {
      if (element->Type() == "submit" || element->Type() == "image")
        framework::FormSubmissionUrl(*form, element, kPageUrl);
    }
  }
  if (!elements.empty() && !elements.back()->id().empty())
    fuzz::Check(document.ElementById(elements.back()->id()) != nullptr, "an element's id finds an element");
  framework::FindMetaRefresh(document, kPageUrl);
  document.root().ResetControls();
  return 0;
}
