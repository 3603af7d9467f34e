/*
 * Builds the sentence that a failed command shows: a fixed one for the two kinds that carry no
 * text, the stored one for the rest.
 */
#include "lib/command_error.hpp"

namespace hx {

CommandError CommandError::app_files(std::string_view description) {
  std::string s(kAppFilesPrefix);
  s += description;
  return local(std::move(s));
}

std::string CommandError::text() const {
  switch (kind_) {
    case Kind::Offline: return std::string(kOfflineSentence);
    case Kind::SignedOut: return std::string(kSignedOutSentence);
    case Kind::Message:
    case Kind::Local: return sentence_;
  }
  return sentence_;
}

}  // namespace hx
