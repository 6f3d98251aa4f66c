/*
 * Builds and splits the text-form payload "PID TEXT"; it splits only at the first blank, so blanks
 * inside the request text survive.
 */
#include "protocol/text_form.h"

#include <utility>

#include "protocol/connection_record.h"

namespace protocol {

std::string TextForm::Payload() const { return pid_text + " " + text; }

TextForm TextForm::Split(const char* bytes, std::size_t size) {
  std::string whole = bytes ? ConnectionRecord::FieldText(bytes, size) : std::string();
  const std::size_t blank = whole.find(' ');
  if (blank == std::string::npos) return {{}, std::move(whole)};
  return {whole.substr(0, blank), whole.substr(blank + 1)};
}

}  // namespace protocol
