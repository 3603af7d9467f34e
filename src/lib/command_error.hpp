// CommandError: the one error of every command. What reaches a page is its sentence, as a JSON
// string and nothing else.
#pragma once
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "lib/json.hpp"

namespace hx {

class CommandError {
 public:
  enum class Kind { Offline, SignedOut, Message, Local };

  static CommandError offline() { return CommandError(Kind::Offline, {}); }
  static CommandError signed_out() { return CommandError(Kind::SignedOut, {}); }
  // A sentence from a check of the request or from the maker's service.
  static CommandError message(std::string sentence) { return CommandError(Kind::Message, std::move(sentence)); }
  // A sentence about the application's own files and data store.
  static CommandError local(std::string sentence) { return CommandError(Kind::Local, std::move(sentence)); }
  // "Couldn't read or write the app's files: " and the failure's own description.
  static CommandError app_files(std::string_view description);
  static CommandError app_files(const std::error_code& ec) { return app_files(ec.message()); }

  Kind kind() const { return kind_; }
  // The sentence shown to the streamer.
  std::string text() const;
  // The answer's JSON: a string holding exactly the sentence.
  Json to_json() const { return Json(text()); }

 private:
  CommandError(Kind k, std::string s) : kind_(k), sentence_(std::move(s)) {}
  Kind kind_;
  std::string sentence_;
};

inline constexpr std::string_view kOfflineSentence =
    "Can't reach Halvetrix right now. Check your connection and try again.";
inline constexpr std::string_view kSignedOutSentence = "You're signed out. Sign in to continue.";
inline constexpr std::string_view kAppFilesPrefix = "Couldn't read or write the app's files: ";

}  // namespace hx
