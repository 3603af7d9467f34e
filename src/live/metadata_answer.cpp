/*
 * Gathers the figures from an answer's action list first and its entity mutations second, so a
 * like count from a mutation replaces one from a button's text. Later entries overwrite earlier
 * ones, and whatever can't be read leaves its field as it was.
 */
#include "live/metadata_answer.hpp"

#include <algorithm>

namespace hx::live {

MetadataAnswer read_metadata_answer(JsonValue a) {
  MetadataAnswer m;
  if (auto actions = member(a, "actions"); is_array(actions)) {
    for (JsonValue action : simdjson::dom::array(*actions)) {
      if (auto views = at_pointer(action, "/updateViewershipAction/viewCount/videoViewCountRenderer");
          is_object(views)) {
        if (auto live = as_bool(member(*views, "isLive"))) m.live = live;
        if (auto n = parse_view_count(views)) m.viewers = n;
      }
      if (auto title = at_pointer(action, "/updateTitleAction/title")) {
        std::string text = clean_text(text_of(title), 200);
        // An empty title must not wipe out one taken from an earlier action.
        if (!text.empty()) m.title = std::move(text);
      }
      if (auto toggle = member(action, "updateToggleButtonTextAction"); is_object(toggle)) {
        auto id = as_string(member(*toggle, "buttonId"));
        // "DISLIKE" contains "LIKE", so the first test alone would let the dislike button's text
        // set the likes.
        if (id && id->find("LIKE") != std::string_view::npos && id->find("DISLIKE") == std::string_view::npos)
          if (auto n = parse_count(text_of(member(*toggle, "defaultText")))) m.likes = n;
      }
    }
  }
  if (auto mutations = at_pointer(a, "/frameworkUpdates/entityBatchUpdate/mutations"); is_array(mutations)) {
    for (JsonValue mutation : simdjson::dom::array(*mutations)) {
      auto entity = at_pointer(mutation, "/payload/likeCountEntity");
      if (!is_object(entity)) continue;
      if (auto n = json_u64(member(*entity, "likeCountIfIndifferentNumber"))) m.likes = n;
      else if (auto text = as_string(at_pointer(*entity, "/expandedLikeCountIfIndifferent/content")))
        if (auto c = parse_count(*text)) m.likes = c;
    }
  }
  auto timed = at_pointer(a, "/continuation/timedContinuationData");
  if (auto token = is_object(timed) ? as_string(member(*timed, "continuation")) : std::nullopt) {
    m.continuation = std::string(*token);
    // No readable timeout counts as 5000; 1000 is raised to 3000 and 60000 cut to 30000. Without a
    // token the interval keeps its default.
    m.interval_ms = std::clamp<std::uint64_t>(json_u64(member(*timed, "timeoutMs")).value_or(5000), 3000, 30000);
  }
  return m;
}

}  // namespace hx::live
