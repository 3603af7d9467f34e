#include "peers/https_server.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace hx::peers {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
struct ExtDeleter {
  void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};
struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, ExtDeleter>;
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// These names become the DNS entries of the server certificate, so a client that checks host names
// can reach the server under one of them or under a subdomain that a wildcard covers.
const std::vector<std::string> kNames = {
    "halvetrix.app", "*.halvetrix.app", "youtube.com", "*.youtube.com", "example.com",
    "*.example.com", "example.org",     "*.example.org", "localhost",   "peer.test",
};

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

PkeyPtr new_key() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// The value uses OpenSSL's configuration syntax. The context names subject and issuer because key
// identifiers are computed from their keys. X509_add_ext stores a copy, so `ext` still frees its
// own.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  check(ext != nullptr, "extension");
  check(X509_add_ext(cert, ext.get(), -1) == 1, "add extension");
}

// A null issuer makes a self-signed CA; otherwise the result is a server certificate signed with
// `issuer_key`.
X509Ptr new_cert(const char* cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  X509Ptr cert(X509_new());
  check(cert != nullptr, "certificate");
  // X.509 versions count from zero, so 2 means v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Validity starts an hour in the past, which tolerates small clock differences, and ends in
  // seven days.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  // The key must be in place before the extensions, since the "hash" subject key identifier is
  // derived from it.
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (!issuer) {
    add_ext(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  } else {
    std::string san;
    for (const auto& n : kNames) san += (san.empty() ? "DNS:" : ",DNS:") + n;
    san += ",IP:127.0.0.1,IP:::1";
    add_ext(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), issuer, NID_key_usage, "critical,digitalSignature");
    add_ext(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
    add_ext(cert.get(), issuer, NID_subject_alt_name, san);
    // "keyid" copies the issuer's subject key identifier, so the CA must already carry one.
    add_ext(cert.get(), issuer, NID_authority_key_identifier, "keyid");
  }
  // Signing comes last because the signature covers all the fields and extensions set above.
  check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signing");
  return cert;
}

std::string pem_of(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "PEM");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  // `data` points into memory the BIO owns, so the text is copied out before the BIO is freed.
  return std::string(data, static_cast<size_t>(n));
}

std::string pem_of(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// Made once per test process; only the CA certificate goes to disk, in a folder removed at exit.
struct TestPki {
  std::filesystem::path dir;
  std::string ca_file;
  std::string server_cert_pem;
  std::string server_key_pem;

  TestPki() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/hx-test-pki-XXXXXX";
    // mkdtemp replaces the X's in place, so `pattern` holds the real folder name afterwards.
    check(mkdtemp(pattern.data()) != nullptr, "temporary folder");
    dir = pattern;
    PkeyPtr ca_key = new_key();
    X509Ptr ca = new_cert("Halvetrix Test CA", ca_key.get(), nullptr, ca_key.get(), 1);
    PkeyPtr key = new_key();
    X509Ptr cert = new_cert("halvetrix test server", key.get(), ca.get(), ca_key.get(), 2);
    ca_file = (dir / "ca.pem").string();
    // The temporary stream closes at the end of this statement, so the file is written out before
    // its path is handed to anyone.
    std::ofstream(ca_file) << pem_of(ca.get());
    server_cert_pem = pem_of(cert.get());
    server_key_pem = pem_of(key.get());
  }
  ~TestPki() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// The function-local static is built on the first call, under the language's guarantee that
// concurrent first callers wait for it.
const TestPki& pki() {
  static TestPki p;
  return p;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Removes the first `n` bytes and leaves the rest for the next read; `n` must not exceed the
// buffered size.
std::string take(asio::streambuf& buf, size_t n) {
  std::string out(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + n);
  buf.consume(n);
  return out;
}

}  // namespace

Reply Reply::redirect(int status, std::string location) {
  Reply r;
  r.status = status;
  r.headers = {{"Location", std::move(location)}};
  r.body = "redirect " + std::to_string(status);
  return r;
}

// Received names are stored in lower case, so lowering `name` makes the match case-insensitive.
// The first match wins, and "" can mean absent or empty; has_header tells the two apart.
std::string Received::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (n == lower(name)) return v;
  return "";
}

bool Received::has_header(std::string_view name) const {
  for (const auto& h : headers)
    if (h.first == lower(name)) return true;
  return false;
}

struct HttpsServer::Impl {
  // Declared before the io_context, so the TLS streams it holds go first.
  asio::ssl::context tls{asio::ssl::context::tls_server};
  asio::io_context io;
  tcp::acceptor acceptor{io};
  Transport transport;
  // Set before the thread starts and not changed afterwards, so it is read without the mutex.
  std::uint16_t port = 0;
  // Guards `routes`, `fallback` and `received`.
  mutable std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Handler> routes;
  Handler fallback;
  std::vector<Received> received;
  std::thread thread;

  explicit Impl(Transport t) : transport(t) {
    if (transport == Transport::tls) {
      const auto& p = pki();
      tls.use_certificate_chain(asio::buffer(p.server_cert_pem));
      tls.use_private_key(asio::buffer(p.server_key_pem), asio::ssl::context::pem);
    }
    // Port 0 lets the system pick a free port, which is read back below once the socket is bound.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    // The accept loop is queued before run() starts, since run() returns at once when it has no
    // work.
    asio::co_spawn(io, accept_loop(), asio::detached);
    thread = std::thread([this] { io.run(); });
  }

  ~Impl() {
    // stop() makes run() return even with connections open; the join then ensures that thread is
    // finished before the members are destroyed.
    io.stop();
    thread.join();
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      // Without Nagle's algorithm, small pieces of a reply go out as they are written instead of
      // being held back to merge.
      socket.set_option(tcp::no_delay(true));
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> session(tcp::socket socket) {
    try {
      if (transport == Transport::plain) {
        co_await serve(socket);
      } else {
        asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
        co_await serve(stream);
      }
    } catch (const std::exception&) {
      // The client went away or spoke nonsense; the session just ends.
    }
  }

  // Runs `wait` on a thread of its own, so that the server's other connections go on meanwhile.
  asio::awaitable<void> off_thread(std::function<void()> wait) {
    // The timer serves as an event: it never expires by itself, and cancelling it wakes the
    // coroutine.
    auto woken = std::make_shared<asio::steady_timer>(io, asio::steady_timer::time_point::max());
    std::thread([wait = std::move(wait), woken, this] {
      wait();
      // Posting the cancel keeps the timer on the server's thread. It also cannot run too early,
      // because that thread is busy with this coroutine until the wait below has begun.
      asio::post(io, [woken] { woken->cancel(); });
    }).detach();
    boost::system::error_code ec;
    // A cancelled wait reports an error; capturing it in `ec` keeps it from being thrown and
    // ending the session.
    co_await woken->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

  // Bodies come with a Content-Length (the app's client never sends chunked ones).
  template <class Stream>
  asio::awaitable<void> read_body(Stream& s, asio::streambuf& buf, Received& r) {
    std::string length = r.header("content-length");
    size_t size = length.empty() ? 0 : std::stoul(length);
    // Reading the head may already have pulled in part of the body: with a length of 10 and 4
    // bytes buffered, 6 more are read. Surplus bytes stay for the next request.
    if (buf.size() < size)
      co_await asio::async_read(s, buf, asio::transfer_exactly(size - buf.size()),
                                asio::use_awaitable);
    r.body = take(buf, size);
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& s) {
    asio::streambuf buf(64 << 20);
    for (;;) {
      // A request begins with a method; anything else (a TLS hello on the plain port) is
      // answered 400 and the connection closed, as real servers do.
      if (buf.size() == 0)
        co_await asio::async_read(s, buf, asio::transfer_at_least(1), asio::use_awaitable);
      // Peeks without consuming, so the byte remains part of the head. A TLS hello starts with 22,
      // below 'A' (65).
      unsigned char first = static_cast<unsigned char>(*asio::buffers_begin(buf.data()));
      if (first < 'A' || first > 'Z') {
        std::string bad = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        co_await asio::async_write(s, asio::buffer(bad), asio::use_awaitable);
        co_return;
      }
      size_t n = co_await asio::async_read_until(s, buf, "\r\n\r\n", asio::use_awaitable);
      std::string head = take(buf, n);
      Received r;
      size_t eol = head.find("\r\n");
      std::string_view line(head.data(), eol);
      // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, giving the target "/a?x=1" and the
      // path "/a". A line with fewer than two spaces ends the connection without a reply.
      size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
      if (sp1 == std::string_view::npos || sp2 == sp1) co_return;
      r.method = std::string(line.substr(0, sp1));
      r.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
      r.path = r.target.substr(0, r.target.find('?'));
      // The head ends with an empty line, which yields a field without a colon and is skipped.
      for (size_t at = eol + 2; at < head.size();) {
        size_t end = head.find("\r\n", at);
        std::string_view field(head.data() + at, end - at);
        at = end + 2;
        // Splits at the first colon, so "Host: localhost:8443" keeps its port in the value.
        if (auto colon = field.find(':'); colon != std::string_view::npos)
          r.headers.emplace_back(lower(trim(field.substr(0, colon))),
                                 std::string(trim(field.substr(colon + 1))));
      }
      co_await read_body(s, buf, r);

      Handler handler;
      {
        std::lock_guard lock(mutex);
        // Recorded before the handler runs, so a client that has its reply can count on finding
        // the request in received().
        received.push_back(r);
        // The match is exact and ignores the query; a HEAD request does not fall back to a GET
        // route.
        auto it = routes.find({r.method, r.path});
        if (it != routes.end()) handler = it->second;
        else handler = fallback;
      }
      // Called on a copy after the lock is released, so a handler may itself use the server's
      // locking methods. It runs on the server's thread, so a slow one holds up the other
      // connections.
      Reply reply = handler ? handler(r) : Reply{404, {}, "no route for " + r.path};

      asio::steady_timer timer(io);
      // Waiting on a timer suspends this connection alone. This delay holds back the whole reply,
      // while `body_delay` comes after the head has been sent.
      if (reply.delay.count() > 0) {
        timer.expires_after(reply.delay);
        co_await timer.async_wait(asio::use_awaitable);
      }
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
      bool has_length = false;
      for (const auto& [name, value] : reply.headers) {
        out += name + ": " + value + "\r\n";
        auto l = lower(name);
        has_length = has_length || l == "content-length" || l == "transfer-encoding";
      }
      // A 2-byte body with pieces of 3 and 5 bytes is announced as 10. HEAD gets the same length,
      // though no body follows.
      size_t length = reply.body.size();
      for (const auto& piece : reply.pieces) length += piece.bytes.size();
      if (!has_length && !reply.unstated_length) out += "Content-Length: " + std::to_string(length) + "\r\n";
      out += "\r\n";
      co_await asio::async_write(s, asio::buffer(out), asio::use_awaitable);
      if (reply.body_delay.count() > 0) {
        timer.expires_after(reply.body_delay);
        co_await timer.async_wait(asio::use_awaitable);
      }
      if (r.method != "HEAD") {
        co_await asio::async_write(s, asio::buffer(reply.body), asio::use_awaitable);
        for (const auto& piece : reply.pieces) {
          if (piece.before) co_await off_thread(piece.before);
          co_await asio::async_write(s, asio::buffer(piece.bytes), asio::use_awaitable);
        }
      }
      // Without a stated length, closing the connection is what marks the end of the body.
      // Otherwise the loop goes on to the next request on the same connection.
      if (reply.unstated_length || reply.close_after || lower(r.header("connection")) == "close") co_return;
    }
  }
};

HttpsServer::HttpsServer(Transport transport) : impl_(std::make_unique<Impl>(transport)) {}

HttpsServer::~HttpsServer() = default;

std::uint16_t HttpsServer::port() const { return impl_->port; }

void HttpsServer::route(std::string method, std::string path, Reply reply) {
  route(std::move(method), std::move(path), Handler([reply](const Received&) { return reply; }));
}

// Registering the same method and path again replaces the earlier handler. This works while the
// server is running and applies from the next lookup.
void HttpsServer::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

// Takes the requests no route matches; with an empty handler they get the built-in 404.
void HttpsServer::fallback(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = std::move(handler);
}

// Returns a copy, since the server's thread may append as soon as the lock is released.
std::vector<Received> HttpsServer::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

void HttpsServer::clear_received() {
  std::lock_guard lock(impl_->mutex);
  impl_->received.clear();
}

std::string HttpsServer::connect_to(std::string_view host, int port) const {
  return std::string(host) + ":" + std::to_string(port) + ":127.0.0.1:" + std::to_string(this->port());
}

// Needs no server instance; the first call generates the certificates if no TLS server has done so
// yet.
const std::string& HttpsServer::ca_file() { return pki().ca_file; }

const std::vector<std::string>& HttpsServer::certificate_names() { return kNames; }

}  // namespace hx::peers
