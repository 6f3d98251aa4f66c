/*
 * Builds the whole HTTP answer for a stopped request: one of two fixed pages is chosen by reason
 * and prefixed with a 403 status and headers whose Content-Length is the page's byte count, marked
 * no-store and Connection: close so the answer ends the exchange.
 */
#include "web/block_answer.h"

namespace web {
namespace {

// "This Site is Blocked" is the blocked-site dialog's own title.
constexpr const char* kBlockedPage =
    "<html><head><title>This Site is Blocked</title></head><body>"
    "<h1>This Site is Blocked</h1>"
    "<p>The filter of this computer does not allow this site.</p>"
    "</body></html>\n";

constexpr const char* kNotRunningPage =
    "<html><head><title>The filter is not running</title></head><body>"
    "<h1>The filter is not running</h1>"
    "<p>Web pages are blocked until the filtering program of this computer runs again.</p>"
    "</body></html>\n";

}  // namespace

std::string BlockAnswer(BlockReason reason) {
  std::string page = reason == BlockReason::kBlocked ? kBlockedPage : kNotRunningPage;
  return "HTTP/1.1 403 Forbidden\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "Content-Length: " + std::to_string(page.size()) + "\r\n"
         "Cache-Control: no-store\r\n"
         "Connection: close\r\n"
         "\r\n" + page;
}

}  // namespace web
