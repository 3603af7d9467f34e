// A scriptable OBS WebSocket server on 127.0.0.1 for what real OBS won't do on demand: refuse
// the subprotocol, stay silent, send something other than a Hello, close with any code, answer
// requests late or never, drop the TCP connection mid-session. By default it behaves like OBS
// with a small scene collection and answers the requests the client makes.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"

namespace hx::peers {

struct FakeObsScript {
  // The HTTP upgrade: accepted with OBS's subprotocol, accepted without it, refused with a 404,
  // or never answered.
  enum class Upgrade { accept, refuse_subprotocol, http_error, silent };
  // The first frame after the upgrade.
  enum class First { hello, nothing, text, binary, ping, close };
  // What follows the Identify message.
  enum class OnIdentify { identified, close, text, nothing };

  Upgrade upgrade = Upgrade::accept;
  First first = First::hello;
  std::string first_text;                  // First::text
  std::optional<uint16_t> close_code;      // First::close; none sends a close frame without a code
  std::optional<std::string> password;     // the Hello asks for authentication when set
  std::string salt = "lM1GncleQOaCu9lT1yeUZhFYnqhsLLP1G5lAGo3ixaI=";
  std::string challenge = "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY=";
  std::string version = "5.1.0";
  OnIdentify on_identify = OnIdentify::identified;
  std::string identify_text;                // OnIdentify::text
  std::optional<uint16_t> identify_close_code;  // OnIdentify::close
};

// The answer to one request.
struct FakeAnswer {
  Json data = nullptr;  // responseData when ok
  bool ok = true;
  int code = 100;
  std::string comment;
  bool hold = false;  // kept back until release_held()

  static FakeAnswer failure(int code, std::string comment);
  static FakeAnswer held(Json data = nullptr);
};

class FakeObs {
 public:
  using Handler = std::function<FakeAnswer(const Json& request_data)>;

  explicit FakeObs(FakeObsScript script = {});
  ~FakeObs();
  FakeObs(const FakeObs&) = delete;
  FakeObs& operator=(const FakeObs&) = delete;

  std::uint16_t port() const;
  // For the connections that come next.
  void set_script(FakeObsScript script);
  void on(std::string request_type, Handler handler);
  void on(std::string request_type, FakeAnswer answer);

  // To every identified session.
  void send_event(std::string type, Json data);
  // OBS's "InputVolumeMeters" event: each input with two channels whose peak is `peak`.
  void send_meters(const std::vector<std::pair<std::string, double>>& peaks);
  // Ends every connection: a close frame with `code`, or the TCP connection cut (with a reset
  // when `reset`, else a plain FIN).
  void close_sessions(uint16_t code);
  void drop(bool reset = false);
  // Sends the answers held back so far.
  void release_held();

  int connections() const;  // TCP connections accepted
  int upgrades() const;     // connections that became WebSockets
  int sessions() const;     // connections that reached Identified
  // The `d` of every Request received (of one type when given), of every Identify and of every
  // Reidentify.
  std::vector<Json> requests(std::string_view type = {}) const;
  std::vector<Json> identifies() const;
  std::vector<Json> reidentifies() const;
  // Waits until `done()` holds, up to `limit`.
  bool wait_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace hx::peers
