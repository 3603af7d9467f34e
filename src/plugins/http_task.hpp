// The work behind a plugin's HTTP request: one task on the runtime that sends the checked request
// with the plugins' HTTP client (guarded redirects, every peer judged by is_local_ip, no proxy),
// reads at most 2 MiB of the answer and hands one reply to the responder. Failures are replies
// with one of four sentences, never errors of the task.
#pragma once
#include <cstddef>
#include <memory>
#include <string_view>

#include "lib/http_client.hpp"
#include "lib/runtime.hpp"
#include "plugins/platform.hpp"

namespace hx::plugins {

inline constexpr std::size_t kMaxPluginAnswerBytes = 2 * 1024 * 1024;

inline constexpr std::string_view kHttpTimedOut = "the request timed out";
inline constexpr std::string_view kHttpUnreachable = "couldn't reach it";
inline constexpr std::string_view kHttpAnswerTooBig = "the answer is bigger than 2 MB";
inline constexpr std::string_view kHttpBrokeWhileReading = "the connection broke while reading the answer";

// The reply of a finished transfer: any status is a reply (ok for 200 to 299); a header whose
// value holds anything but tab and visible ASCII is left out; the body's invalid UTF-8 replaced.
HttpReply plugin_http_reply(const Outcome<HttpResponse, HttpError>& done);

// Sends the request and calls `respond` once with the reply; counts a completed exchange.
Task<void> plugin_http_task(PluginHttpCall call, std::shared_ptr<const HttpClient> client, Runtime& runtime,
                            HttpResponder respond);

}  // namespace hx::plugins
