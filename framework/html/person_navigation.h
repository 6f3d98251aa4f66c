#pragma once
// Whether a navigation that a person asked for on a page drawn by another program could have come
// from that page: the page the model holds is the authority, the drawing program only reports
// what the person clicked (a link) or submitted (a form). A page is trusted, the report is not.
//
// A link produces the address its href resolves to against the page. A form produces its action
// (resolved as form_submission.h does) with method POST, or with method GET the action with the
// form's entries as its query: the names of the form's successful controls in document order,
// any of them left out (an unticked box, an unchosen option), each at most once (a multiple
// select may repeat its name). Values are free only where a person types (text boxes, passwords,
// text areas and the like); a check box or radio gives its own value, a select one of its
// options' values, a hidden field its value, a submit button its own name and value.
//
// Addresses compare as the engine writes them: the scheme and an http(s) host in any letter case,
// an http(s) address without a path as "/".
#include <optional>
#include <string>
#include <string_view>

#include "framework/html/html_document.h"

namespace framework {

enum class PersonNavigation { kLink, kForm };

// The target of the link or form of `document` (shown at `page_url`) that produces `url` ("" for
// the view itself, else the target window's name); nullopt when none does.
std::optional<std::string> PersonNavigationTarget(const HtmlDocument& document, std::string_view page_url,
                                                  std::string_view url, PersonNavigation how);

}  // namespace framework
