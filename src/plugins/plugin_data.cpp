/*
 * Holds the last value published for each kind behind one mutex and passes on a stream that newly
 * heads the history. A set compares the incoming history with the stored one before replacing it,
 * and calls the listener once the lock is released; get returns a copy taken under the same lock.
 */
#include "plugins/plugin_data.hpp"

namespace hx::plugins {

bool is_data_kind(std::string_view kind) {
  if (kind.empty() || kind.size() > kMaxKindBytes) return false;
  for (char c : kind)
    if (!((c >= 'a' && c <= 'z') || c == '-' || c == '.' || c == '_')) return false;
  return true;
}

namespace {

// Null unless the head is an object with a text id, so newly_recorded can read that id unchecked.
const PluginJson* first_stream(const PluginJson& value) {
  if (!value.is_object()) return nullptr;
  const auto streams = value.find("streams");
  if (streams == value.end() || !streams->is_array() || streams->empty()) return nullptr;
  const PluginJson& first = streams->front();
  if (!first.is_object()) return nullptr;
  const auto id = first.find("id");
  return id != first.end() && id->is_string() ? &first : nullptr;
}

}  // namespace

std::optional<PluginJson> newly_recorded(const PluginJson& previous, const PluginJson& value) {
  const PluginJson* head = first_stream(value);
  if (!head || !previous.is_object()) return std::nullopt;
  const auto& id = (*head)["id"];
  // The whole old list is searched, not just its head: deleting the newest stream moves an older,
  // known one up, which must not be reported.
  if (const auto old = previous.find("streams"); old != previous.end() && old->is_array())
    for (const auto& s : *old)
      if (s.is_object() && s.contains("id") && s["id"] == id) return std::nullopt;
  return *head;
}

void PluginData::set(const std::string& kind, PluginJson value) {
  std::optional<PluginJson> recorded;
  std::function<void(const PluginJson&)> listener;
  {
    std::lock_guard lock(mu_);
    PluginJson& slot = values_[kind];
    if (kind == "history") {
      recorded = newly_recorded(slot, value);
      // Copied under the lock and called after it, so a listener may call get or set without
      // deadlocking.
      listener = recorded_;
    }
    slot = std::move(value);
  }
  if (recorded && listener) listener(*recorded);
}

PluginJson PluginData::get(const std::string& kind) const {
  std::lock_guard lock(mu_);
  const auto it = values_.find(kind);
  return it == values_.end() ? PluginJson() : it->second;
}

void PluginData::on_recorded(std::function<void(const PluginJson&)> listener) {
  std::lock_guard lock(mu_);
  recorded_ = std::move(listener);
}

}  // namespace hx::plugins
