// A folder of its own, a runtime and a manual clock for the points store and the viewer book, so
// their delayed saves run on the runtime and wait on the clock as in the app.
#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "harness.hpp"
#include "lib/clock.hpp"
#include "lib/files.hpp"
#include "lib/runtime.hpp"
#include "points/book.hpp"
#include "points/store.hpp"
#include "temp_home.hpp"

namespace hx::test {

struct PointsRig {
  TempHome home;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Runtime runtime{2, 1, 1};

  ~PointsRig() { runtime.stop(); }

  std::filesystem::path file(const std::string& name) const { return home.path() / "data" / name; }
  points::StoreSetup setup(const std::string& name) { return {file(name), &runtime, clock}; }

  std::string read(const std::string& name) const {
    auto text = read_file(file(name));
    return text ? *text : "<missing>";
  }
  void write(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories(file(name).parent_path());
    (void)write_file(file(name), text);
  }

  // Waits until the delayed save's task waits on the clock.
  bool save_waiting() {
    return wait_until([&] { return clock->sleepers() == 1; });
  }
  // Moves the clock past the save's wait and waits for the write to land.
  bool save_lands(points::FileSaver& saver) {
    const uint64_t before = saver.writes();
    if (!save_waiting()) return false;
    clock->advance(points::kSaveDelay);
    return wait_until([&] { return saver.writes() == before + 1; });
  }
};

}  // namespace hx::test
