// The live operations behind live_start, live_add, live_remove, live_stop and live_snapshot (their
// bodies are in commands.cpp), and the hub's end at exit.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/outcome.hpp"
#include "live/hub.hpp"

namespace hx::live {

// Follows one stream and stops every other (the simulator too); a refused link changes nothing.
Outcome<LiveState, std::string> live_start_stream(const std::shared_ptr<LiveHub>& hub, App& app,
                                                  std::string_view input);
// Follows one more stream, up to kMaxStreams real ones; one already followed is never refused.
Outcome<LiveState, std::string> live_add_stream(const std::shared_ptr<LiveHub>& hub, App& app,
                                                std::string_view input);
// Stops following the stream with that id ("simulator" or a video id).
Outcome<Unit, std::string> live_remove_by_id(LiveHub& hub, App& app, std::string_view video_id);
// Stops following every stream, in watch-list order.
void live_stop_all(LiveHub& hub, App& app);
// At exit: every session is stopped, its transfer cut short, and nothing is published (no page is
// left to show it).
void live_end_sessions(LiveHub& hub);
// {states, messages}: every followed stream's state and the newest 300 lines.
Json live_snapshot_of(const LiveHub& hub);

}  // namespace hx::live
