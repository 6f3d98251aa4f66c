/*
 * Parses an HTML string once with gumbo and answers queries on the tree it builds. The constructor
 * parses and the destructor frees that output, so copies are deleted and one object owns it. Each
 * query runs the same depth-first walk from the document node, or from a given root, and a visitor
 * collects what it needs, so results come in document order. Attribute and Text are static because
 * they work on any node on its own. Text gathers the text and whitespace nodes beneath a node and
 * collapses every run of white space into one blank.
 */
#include "tests/resources/html_document.h"

#include <cctype>
#include <functional>

namespace resource_tests {
namespace {

// Visits a node before its children, which gives document order. Only element, template and
// document nodes are descended into, because only those carry a child list.
void Walk(const GumboNode* node, const std::function<void(const GumboNode*)>& visit) {
  visit(node);
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE &&
      node->type != GUMBO_NODE_DOCUMENT)
    return;
  // The document node keeps its children in a different union member from elements and templates,
  // so the list is chosen by the node type.
  const GumboVector& children =
      node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
  for (unsigned i = 0; i < children.length; ++i)
    Walk(static_cast<const GumboNode*>(children.data[i]), visit);
}

void AppendText(const GumboNode* node, std::string& out) {
  Walk(node, [&](const GumboNode* n) {
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE) out += n->v.text.text;
  });
}

}  // namespace

HtmlDocument::HtmlDocument(const std::string& html)
    : output_(gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size())) {}

HtmlDocument::~HtmlDocument() { gumbo_destroy_output(&kGumboDefaultOptions, output_); }

std::string HtmlDocument::DoctypeName() const {
  const GumboDocument& document = output_->document->v.document;
  return document.has_doctype ? document.name : "";
}

const GumboNode* HtmlDocument::Body() const {
  auto bodies = Elements(GUMBO_TAG_BODY);
  // Returns the first body element in document order, or null when the walk finds none.
  return bodies.empty() ? nullptr : bodies.front();
}

std::vector<const GumboNode*> HtmlDocument::Elements(GumboTag tag, const GumboNode* root) const {
  std::vector<const GumboNode*> found;
  Walk(root ? root : output_->document, [&](const GumboNode* n) {
    if (n->type == GUMBO_NODE_ELEMENT && n->v.element.tag == tag) found.push_back(n);
  });
  return found;
}

const GumboNode* HtmlDocument::ById(std::string_view id) const {
  const GumboNode* found = nullptr;
  Walk(output_->document, [&](const GumboNode* n) {
    // The `!found` test keeps the first element with the id when several share it. The walk still
    // runs to the end of the tree.
    if (!found && n->type == GUMBO_NODE_ELEMENT && Attribute(n, "id") == id) found = n;
  });
  return found;
}

std::vector<std::string> HtmlDocument::Comments() const {
  std::vector<std::string> comments;
  Walk(output_->document, [&](const GumboNode* n) {
    if (n->type == GUMBO_NODE_COMMENT) comments.emplace_back(n->v.text.text);
  });
  return comments;
}

std::optional<std::string> HtmlDocument::Attribute(const GumboNode* element, const char* name) {
  // A null or non-element node yields nullopt, so callers can chain this after a lookup that found
  // nothing.
  if (!element || element->type != GUMBO_NODE_ELEMENT) return std::nullopt;
  const GumboAttribute* attribute = gumbo_get_attribute(&element->v.element.attributes, name);
  if (!attribute) return std::nullopt;
  return std::string(attribute->value);
}

std::string HtmlDocument::Text(const GumboNode* node) {
  std::string raw;
  AppendText(node, raw);
  std::string text;
  for (char c : raw) {
    // A white-space byte adds a blank only when the text is non-empty and does not already end in
    // one. This drops leading white space and turns each run into a single blank. Removing the
    // trailing blank then turns "  a \n b " into "a b".
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!text.empty() && text.back() != ' ') text += ' ';
    } else {
      text += c;
    }
  }
  if (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace resource_tests
