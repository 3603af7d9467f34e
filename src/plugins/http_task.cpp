// The plugin HTTP task: the request as http.request checked it, the answer within 2 MiB, one reply.
#include "plugins/http_task.hpp"

#include <algorithm>
#include <chrono>

#include "lib/net_counters.hpp"
#include "lib/utf8.hpp"

namespace hx::plugins {

namespace {

bool visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

// A body cut by the time limit broke while the answer was being read, like a dropped connection.
std::string_view failure_sentence(const HttpError& e) {
  if (e.kind == HttpErrorKind::too_big) return kHttpAnswerTooBig;
  if (e.answer_started) return kHttpBrokeWhileReading;
  if (e.kind == HttpErrorKind::timeout) return kHttpTimedOut;
  return kHttpUnreachable;
}

}  // namespace

HttpReply plugin_http_reply(const Outcome<HttpResponse, HttpError>& done) {
  HttpReply reply;
  if (!done) {
    reply.error = std::string(failure_sentence(done.error()));
    return reply;
  }
  reply.status = static_cast<uint16_t>(done->status);
  reply.ok = done->status >= 200 && done->status <= 299;
  for (const auto& [name, value] : done->headers)
    if (visible_ascii(value)) reply.headers.emplace_back(name, value);
  reply.body = utf8_lossy(done->body);
  return reply;
}

Task<void> plugin_http_task(PluginHttpCall call, std::shared_ptr<const HttpClient> client, Runtime& runtime,
                            HttpResponder respond) {
  HttpRequest request;
  request.method = std::move(call.method);
  request.url = std::move(call.url);
  request.headers = std::move(call.headers);
  request.body = std::move(call.body);
  request.timeout = std::chrono::milliseconds(call.timeout_ms);
  request.max_body = kMaxPluginAnswerBytes;
  const size_t sent = request.body ? request.body->size() : 0;
  auto done = co_await client->request(runtime, std::move(request));
  if (done) count_exchange(sent, done->body.size());
  respond(plugin_http_reply(done));
}

}  // namespace hx::plugins
