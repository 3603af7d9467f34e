// What one updated_metadata answer says: the live flag, viewers, title, likes and the next
// continuation with its interval.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "live/youtube_json.hpp"

namespace hx::live {

struct MetadataAnswer {
  std::optional<bool> live;
  std::optional<std::uint64_t> viewers;
  std::optional<std::string> title;
  std::optional<std::uint64_t> likes;
  std::optional<std::string> continuation;
  std::uint64_t interval_ms = 5000;  // without its random part
};

MetadataAnswer read_metadata_answer(JsonValue answer);

}  // namespace hx::live
