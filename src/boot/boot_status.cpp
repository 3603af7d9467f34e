/*
 * Turns a boot report into JSON; an unset detail or progress is left out, not written as null.
 */
#include "boot/boot_status.hpp"

#include "dispatch/dispatch.hpp"

namespace hx {

Json BootStatus::to_json() const {
  Json j = Json::object();
  j["step"] = step;
  j["message"] = message;
  if (detail) j["detail"] = *detail;
  if (progress) j["progress"] = *progress;
  j["version"] = version;
  j["warn"] = warn;
  return j;
}

}  // namespace hx
