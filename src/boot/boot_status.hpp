// BootStatus: one report of the boot sequence, kept in AppState as the last report and sent to
// the splash window as "boot://status".
#pragma once
#include <optional>
#include <string>

#include "lib/json.hpp"

namespace hx {

struct BootStatus {
  std::string step;  // "start", "update", "account" or "ready"
  std::string message;
  std::optional<std::string> detail;
  std::optional<double> progress;  // 0 to 1
  std::string version;
  bool warn = false;

  Json to_json() const;
};

}  // namespace hx
