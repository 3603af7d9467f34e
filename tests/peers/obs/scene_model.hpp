// A model of OBS's scenes, inputs and scene items behind the fake OBS: the requests the overlays
// make (scenes, browser sources, scene items and their transforms, input settings) change it and
// answer from it, and refuse as OBS does: 600 for a scene or input it doesn't find, 601 for a name
// that is taken.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"

namespace hx::peers {

class FakeObs;

class ObsSceneModel {
 public:
  struct Item {
    int id = 0;
    std::string source;
    Json transform = Json::object();
  };
  struct Input {
    std::string kind;
    Json settings = Json::object();
  };

  // Installs the model's handlers on `obs`, starting with these scenes (the first on air).
  static std::shared_ptr<ObsSceneModel> install(FakeObs& obs, std::vector<std::string> scenes);

  void set_preview(std::optional<std::string> scene);
  void set_program(std::string scene);
  void add_input(const std::string& name, const std::string& kind);
  std::vector<std::string> scenes() const;
  std::vector<Item> items(const std::string& scene) const;
  std::optional<Input> input(const std::string& name) const;

 private:
  Json answer(const std::string& type, const Json& data, int& code, std::string& comment);

  mutable std::mutex mu_;
  std::vector<std::string> order_;
  std::map<std::string, std::vector<Item>> scenes_;
  std::map<std::string, Input> inputs_;
  std::string program_;
  std::optional<std::string> preview_;
  int next_ = 1;
};

}  // namespace hx::peers
