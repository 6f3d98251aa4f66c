// Connection (CRULE=) and site (SRULE=) rule texts from a user's data file: parsed, loaded into
// the tables and matched, the connection rules against a fixed connection and the site rules
// against a request text. Input: the request text's line, then the rule texts (a user file).
#include <string>

#include "control/service/custom_rule.h"
#include "control/service/rule_loader.h"
#include "control/service/site_rule.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const auto [request_part, rule_text] = fuzz::TwoParts(data, size);
  const std::string request(request_part);

  // One rule text as a whole, as each CRULE= or SRULE= value is parsed.
  if (auto custom = control::ParseCustomRule(rule_text)) {
    control::Matches(custom->rule, control::ConnectionKey::From("10.1.2.3", 80, "C:\\bin\\app.exe"));
  }
  if (auto site = control::ParseSiteRule(rule_text)) control::SiteRuleKey(site->rule, request);

  // The rule text as a user file: every CRULE= and SRULE= in it, loaded and matched.
  control::CustomRuleTable custom_rules;
  control::SiteRuleTable site_rules;
  control::LoadRules(rule_text, custom_rules, site_rules);
  for (const auto& connection : {control::ConnectionKey::From("10.1.2.3", 80, "C:\\bin\\app.exe"),
                                 control::ConnectionKey::From("255.255.255.255", 65535, "app"),
                                 control::ConnectionKey::From("0.0.0.0", 0, "")}) {
    const auto rules = custom_rules.Lock();
    if (auto match = control::FindCustomRule(*rules, connection))
      fuzz::Check(control::Matches(*match->rule, connection), "the rule found matches the connection");
  }
  {
    const auto rules = site_rules.Lock();
    control::FindSiteRule(*rules, request);
    control::FindSiteRule(*rules, "GROUP alt.games\r\nARTICLE 1\r\n");
  }
  return 0;
}
