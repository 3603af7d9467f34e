// What the OBS commands do, as operations on the client and the app: forgetting the saved
// connection, a screenshot of the scene on air, the guarded raw request and showing a recorded
// clip. The command bodies (commands.cpp) only decode and call these; the plugin API binds the
// same ones.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "lib/command_error.hpp"
#include "lib/json.hpp"
#include "lib/outcome.hpp"
#include "lib/runtime.hpp"

namespace hx {
class App;
}

namespace hx::obs {

class ObsClient;

inline constexpr int64_t kDefaultShotWidth = 480, kMinShotWidth = 64, kMaxShotWidth = 1280;

// Disconnects, removes the stored password and puts the saved host and port back to their
// defaults, in the file and in the state the pages see.
void forget_connection(ObsClient& client);

// A JPEG of the scene on air as a data URL, `width` (default 480) kept within 64 to 1280 pixels.
Task<Outcome<std::string, CommandError>> screenshot_on_air(ObsClient& client, std::optional<int64_t> width);

// A raw request from a page: refused unless the guard lets it pass (requests.hpp), then sent with
// its type's deadline; `data` goes along only when it is an object.
Task<Outcome<Json, CommandError>> guarded_request(ObsClient& client, std::string kind, Json data);

// A recorded clip: an absolute path to a video file that is still there (links followed).
bool is_clip(const std::string& path);

// Shows a recorded clip with the system's opener.
Outcome<Unit, CommandError> reveal_clip(App& app, const std::string& path);

}  // namespace hx::obs
