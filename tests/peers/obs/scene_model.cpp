/*
 * Keeps scenes, inputs and scene items in memory and answers OBS requests from them. install()
 * registers a handler for each request type; they all pass through answer(), which reports a
 * refusal by setting a non-zero code. The setters and getters work on the same state directly,
 * under the same mutex. A scene is stored twice, its place in order_ and its items in scenes_, so
 * adding or removing one must change both.
 */
#include "peers/obs/scene_model.hpp"

#include <algorithm>

#include "peers/obs/fake_obs.hpp"

namespace hx::peers {

namespace {

constexpr int kModelNotFound = 600;
constexpr int kModelTaken = 601;

// A missing key, a value that isn't a string and data that isn't an object all give an empty
// string, so answer() needs no type checks for names.
std::string model_text(const Json& data, const char* key) {
  return data.is_object() && data.contains(key) && data[key].is_string() ? data[key].get<std::string>() : std::string();
}

}  // namespace

std::shared_ptr<ObsSceneModel> ObsSceneModel::install(FakeObs& obs, std::vector<std::string> scenes) {
  auto model = std::make_shared<ObsSceneModel>();
  for (auto& s : scenes) {
    model->order_.push_back(s);
    // Indexing creates the empty item list, without which the scene would count as not found.
    model->scenes_[s];
  }
  if (!scenes.empty()) model->program_ = scenes.front();
  for (const char* type : {"GetSceneList", "GetInputList", "GetVideoSettings", "CreateScene", "RemoveScene", "CreateInput",
                           "RemoveInput", "CreateSceneItem", "GetSceneItemList", "SetSceneItemTransform", "GetInputSettings",
                           "SetInputSettings"}) {
    // The handlers don't keep the model alive. The caller has to hold the returned pointer, or
    // requests fail with "Gone.".
    std::weak_ptr<ObsSceneModel> weak = model;
    obs.on(type, [weak, kind = std::string(type)](const Json& data) {
      auto m = weak.lock();
      if (!m) return FakeAnswer::failure(kModelNotFound, "Gone.");
      int code = 0;
      std::string comment;
      Json out = m->answer(kind, data, code, comment);
      if (code != 0) return FakeAnswer::failure(code, comment);
      FakeAnswer a;
      a.data = std::move(out);
      return a;
    });
  }
  return model;
}

Json ObsSceneModel::answer(const std::string& type, const Json& data, int& code, std::string& comment) {
  // Held for the whole request, so the getters never see half a change. The mutex isn't recursive:
  // nothing below may call a public method that locks it.
  std::lock_guard lock(mu_);
  // Sets the failure itself when the scene is unknown, so callers only have to return on null.
  auto scene_of = [&](const std::string& name) -> std::vector<Item>* {
    auto it = scenes_.find(name);
    if (it != scenes_.end()) return &it->second;
    code = kModelNotFound;
    comment = "No source was found by the name of `" + name + "`.";
    return nullptr;
  };
  const std::string scene = model_text(data, "sceneName");
  const std::string input = model_text(data, "inputName");
  if (type == "GetSceneList") {
    // With order_ A, B, C the list is C with index 0, B with 1 and A with 2.
    Json list = Json::array();
    // OBS lists scenes bottom first.
    for (size_t i = order_.size(); i-- > 0;) list.push_back({{"sceneIndex", order_.size() - 1 - i}, {"sceneName", order_[i]}});
    return {{"currentProgramSceneName", program_}, {"currentPreviewSceneName", preview_ ? Json(*preview_) : Json(nullptr)}, {"scenes", list}};
  }
  if (type == "GetInputList") {
    Json list = Json::array();
    // An absent or empty inputKind matches every input.
    const std::string kind = model_text(data, "inputKind");
    for (const auto& [name, in] : inputs_)
      if (kind.empty() || in.kind == kind) list.push_back({{"inputName", name}, {"inputKind", in.kind}, {"unversionedInputKind", in.kind}});
    return {{"inputs", list}};
  }
  if (type == "GetVideoSettings")
    return {{"baseWidth", 1920}, {"baseHeight", 1080}, {"outputWidth", 1920}, {"outputHeight", 1080}, {"fpsNumerator", 30}, {"fpsDenominator", 1}};
  if (type == "CreateScene") {
    // Scenes and inputs share one set of names, so a name taken by either is refused.
    if (scenes_.contains(scene) || inputs_.contains(scene)) {
      code = kModelTaken;
      comment = "A source already exists by that scene name.";
      return nullptr;
    }
    order_.push_back(scene);
    scenes_[scene];
    // Scenes, inputs and items draw on one counter, so item ids can skip: a scene created first
    // takes 1 and the next input's item gets 2.
    return {{"sceneUuid", "scene-" + std::to_string(next_++)}};
  }
  if (type == "RemoveScene") {
    if (!scene_of(scene)) return nullptr;
    scenes_.erase(scene);
    std::erase(order_, scene);
    return nullptr;
  }
  if (type == "CreateInput") {
    auto* items = scene_of(scene);
    if (!items) return nullptr;
    // Checked before anything is stored, so a refused request leaves the model as it was.
    if (inputs_.contains(input) || scenes_.contains(input)) {
      code = kModelTaken;
      comment = "A source already exists by that input name.";
      return nullptr;
    }
    inputs_[input] = Input{model_text(data, "inputKind"), data.value("inputSettings", Json::object())};
    const int id = next_++;
    items->push_back(Item{id, input, Json::object()});
    return {{"inputUuid", "input-" + std::to_string(id)}, {"sceneItemId", id}};
  }
  if (type == "RemoveInput") {
    if (!inputs_.erase(input)) {
      code = kModelNotFound;
      comment = "No source was found by the name of `" + input + "`.";
      return nullptr;
    }
    // Drops the input's items from every scene; otherwise GetSceneItemList would go on naming a
    // source that no longer exists.
    for (auto& [_, items] : scenes_) std::erase_if(items, [&](const Item& i) { return i.source == input; });
    return nullptr;
  }
  if (type == "CreateSceneItem") {
    auto* items = scene_of(scene);
    if (!items) return nullptr;
    const std::string source = model_text(data, "sourceName");
    // The source may also be a scene, which allows one scene to be nested in another.
    if (!inputs_.contains(source) && !scenes_.contains(source)) {
      code = kModelNotFound;
      comment = "No source was found by the name of `" + source + "`.";
      return nullptr;
    }
    const int id = next_++;
    items->push_back(Item{id, source, Json::object()});
    return {{"sceneItemId", id}};
  }
  if (type == "GetSceneItemList") {
    auto* items = scene_of(scene);
    if (!items) return nullptr;
    Json list = Json::array();
    for (const auto& i : *items) list.push_back({{"sceneItemId", i.id}, {"sourceName", i.source}, {"sceneItemEnabled", true}});
    return {{"sceneItems", list}};
  }
  if (type == "SetSceneItemTransform") {
    auto* items = scene_of(scene);
    if (!items) return nullptr;
    // 0 stands for a missing or non-integer id. It matches no item, since ids start at 1.
    const int id = data.contains("sceneItemId") && data["sceneItemId"].is_number_integer() ? data["sceneItemId"].get<int>() : 0;
    auto it = std::find_if(items->begin(), items->end(), [&](const Item& i) { return i.id == id; });
    if (it == items->end()) {
      code = kModelNotFound;
      comment = "No scene items were found in the specified scene by that ID.";
      return nullptr;
    }
    const Json change = data.value("sceneItemTransform", Json::object());
    // Merges by top-level key: {x: 1, y: 2} changed by {x: 5} becomes {x: 5, y: 2}.
    if (change.is_object()) it->transform.update(change);
    return nullptr;
  }
  // Only GetInputSettings and SetInputSettings should get this far. A type added to the list in
  // install() without a branch above would be handled as SetInputSettings.
  auto found = inputs_.find(input);
  if (found == inputs_.end()) {
    code = kModelNotFound;
    comment = "No source was found by the name of `" + input + "`.";
    return nullptr;
  }
  if (type == "GetInputSettings") return {{"inputKind", found->second.kind}, {"inputSettings", found->second.settings}};
  // SetInputSettings
  const Json change = data.value("inputSettings", Json::object());
  // Keys that the request leaves out keep their values; a nested object is replaced whole.
  if (change.is_object()) found->second.settings.update(change);
  return nullptr;
}

// An empty optional makes GetSceneList answer null for the preview. The name isn't checked against
// the known scenes.
void ObsSceneModel::set_preview(std::optional<std::string> scene) {
  std::lock_guard lock(mu_);
  preview_ = std::move(scene);
}

void ObsSceneModel::set_program(std::string scene) {
  std::lock_guard lock(mu_);
  program_ = std::move(scene);
}

// Adds the input without a scene item. An existing input of that name is replaced and its settings
// are emptied.
void ObsSceneModel::add_input(const std::string& name, const std::string& kind) {
  std::lock_guard lock(mu_);
  inputs_[name] = Input{kind, Json::object()};
}

std::vector<std::string> ObsSceneModel::scenes() const {
  std::lock_guard lock(mu_);
  return order_;
}

// Returns a copy, which stays valid while handlers change the model. An unknown scene looks the
// same as one without items.
std::vector<ObsSceneModel::Item> ObsSceneModel::items(const std::string& scene) const {
  std::lock_guard lock(mu_);
  auto it = scenes_.find(scene);
  return it == scenes_.end() ? std::vector<Item>{} : it->second;
}

std::optional<ObsSceneModel::Input> ObsSceneModel::input(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = inputs_.find(name);
  return it == inputs_.end() ? std::nullopt : std::optional<Input>(it->second);
}

}  // namespace hx::peers
