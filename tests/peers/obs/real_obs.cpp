/*
 * Runs OBS in a temporary home on an X server of its own. start() writes the settings, starts
 * Xvfb, reads its display number from a pipe, starts OBS on that display and polls the port until
 * it accepts a connection. The RealObs object exists from the first step, so each early return
 * leaves it to the destructor to stop what was started and delete the home.
 */
#include "peers/obs/real_obs.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace hx::peers {

namespace {

using namespace std::chrono_literals;

// Binding to port 0 lets the kernel pick an unused port, which getsockname then reads back. The
// socket is closed again so that OBS can bind the port itself.
std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool listening(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Starts `argv` with `env`, its output to `log`; `keep_fd` stays open in the child.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log,
            int keep_fd = -1) {
  // Everything the child needs is made before fork: the test process has other threads.
  std::vector<char*> a, e;
  // These pointers lead into the caller's strings, which outlive the call. exec needs a null at
  // the end of both lists.
  for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  // dup2 doesn't copy the close-on-exec flag, so the child's descriptors 0 to 2 survive exec
  // although these originals don't.
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  // A failed fork comes this way as well; its -1 is a value that stop() ignores.
  if (pid != 0) {
    ::close(out);
    ::close(in);
    return pid;
  }
  ::setpgid(0, 0);
  // A test process that dies without its destructors (a sanitizer abort) takes OBS and Xvfb along.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The death signal covers only a parent that dies after prctl. If it died between fork and
  // prctl, getppid() no longer matches and the child leaves by itself.
  if (::getppid() != parent) ::_exit(127);
  ::dup2(out, 1);
  ::dup2(out, 2);
  ::dup2(in, 0);
  // Keeps the test's own sockets and files, and the read end of the display pipe, from staying
  // open in the child.
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != keep_fd) ::close(fd);
  ::execvpe(a[0], a.data(), e.data());
  ::_exit(127);
}

// waitpid gives 0 while the child runs and reaps it once it has ended, so after a true result the
// pid must not be signalled or waited for again.
bool exited(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

// Allows 50 times 100 ms, about 5 s, after SIGTERM, then kills and reaps. The check for pid <= 0
// matters because kill(-1) would signal every process the user may signal.
void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (exited(pid)) return;
    std::this_thread::sleep_for(100ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

std::string tail(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

}  // namespace

std::unique_ptr<RealObs> RealObs::start(const std::string& password, std::string* why) {
  std::unique_ptr<RealObs> obs(new RealObs());
  std::string tmpl = (std::filesystem::temp_directory_path() / "hx-obs-XXXXXX").string();
  // mkdtemp replaces the X's in place, so tmpl then holds the real path. On failure home_ stays
  // empty and the destructor deletes nothing.
  if (!::mkdtemp(tmpl.data())) {
    *why = "mkdtemp failed";
    return nullptr;
  }
  obs->home_ = tmpl;
  obs->password_ = password;
  obs->port_ = free_port();
  const auto config = obs->home_ / ".config/obs-studio";
  std::filesystem::create_directories(config);
  std::filesystem::create_directories(obs->home_ / "run");
  ::chmod((obs->home_ / "run").c_str(), 0700);
  // obs-websocket 5.1 reads its settings from global.ini.
  std::ofstream(config / "global.ini") << "[General]\nFirstRun=true\n\n[OBSWebSocket]\nFirstLoad=false\nServerEnabled=true\n"
                                       << "ServerPort=" << obs->port_ << "\nAlertsEnabled=false\nAuthRequired=true\n"
                                       << "ServerPassword=" << password << "\n";
  const std::string log = (obs->home_ / "obs.log").string();

  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) {
    *why = "pipe failed";
    return nullptr;
  }
  obs->xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(pipe_fds[1]), "-screen", "0", "1280x720x24", "-nolisten", "tcp"},
                     {"PATH=/usr/bin:/bin"}, (obs->home_ / "xvfb.log").string(), pipe_fds[1]);
  ::close(pipe_fds[1]);
  // Xvfb picks a free display and writes its number and a newline. Since the parent has closed its
  // write end, read() returns 0 if Xvfb dies first, and the loop ends with an empty string instead
  // of hanging.
  std::string display;
  char ch;
  while (::read(pipe_fds[0], &ch, 1) == 1 && ch != '\n') display += ch;
  ::close(pipe_fds[0]);
  if (display.empty()) {
    *why = "Xvfb didn't start: " + tail(obs->home_ / "xvfb.log");
    return nullptr;
  }

  const std::string home = obs->home_.string();
  obs->obs_ = spawn({"obs", "--minimize-to-tray", "--disable-shutdown-check", "--multi"},
                    {"PATH=/usr/bin:/bin", "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                     "XDG_DATA_HOME=" + home + "/.local/share", "XDG_CACHE_HOME=" + home + "/.cache",
                     "XDG_RUNTIME_DIR=" + home + "/run", "DISPLAY=:" + display, "LANG=C.UTF-8"},
                    log);
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!listening(obs->port_)) {
    if (exited(obs->obs_)) {
      // exited() has reaped this pid, so the destructor must not signal it: the number may belong
      // to another process by then.
      obs->obs_ = -1;
      *why = "OBS exited: " + tail(log);
      return nullptr;
    }
    if (std::chrono::steady_clock::now() > until) {
      *why = "OBS's WebSocket server didn't listen within 60 s: " + tail(log);
      return nullptr;
    }
    std::this_thread::sleep_for(200ms);
  }
  return obs;
}

RealObs::~RealObs() {
  // OBS is a client of the Xvfb display, so it goes first. The home is deleted after both have
  // ended.
  stop(obs_);
  stop(xvfb_);
  std::error_code ec;
  if (!home_.empty()) std::filesystem::remove_all(home_, ec);
}

}  // namespace hx::peers
