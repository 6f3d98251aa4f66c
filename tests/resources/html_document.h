#pragma once
// A parsed HTML page (gumbo) with the few queries the page tests need.
#include <gumbo.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace resource_tests {

class HtmlDocument {
 public:
  explicit HtmlDocument(const std::string& html);
  ~HtmlDocument();
  HtmlDocument(const HtmlDocument&) = delete;
  HtmlDocument& operator=(const HtmlDocument&) = delete;

  // Errors that the HTML parser reports for the markup (stray or misnested tags and the like).
  std::size_t ParseErrors() const { return output_->errors.length; }
  // The name of the <!DOCTYPE>, "" when there is none.
  std::string DoctypeName() const;

  const GumboNode* Body() const;
  // Elements with the tag, in document order, under `root` (the whole document by default).
  std::vector<const GumboNode*> Elements(GumboTag tag, const GumboNode* root = nullptr) const;
  const GumboNode* ById(std::string_view id) const;
  // The texts of all comments, in document order.
  std::vector<std::string> Comments() const;

  static std::optional<std::string> Attribute(const GumboNode* element, const char* name);
  // The text content with runs of white space collapsed to one blank and trimmed.
  static std::string Text(const GumboNode* node);

 private:
  GumboOutput* output_;
};

}  // namespace resource_tests
