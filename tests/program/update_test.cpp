// `qninet update` as a user runs it, against nginx and scripted servers on loopback.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "harness/Nginx.h"
#include "harness/Ports.h"
#include "harness/Process.h"
#include "harness/ScriptedServer.h"
#include "harness/TempDir.h"
#include "harness/TinyProxy.h"

using namespace qninet::harness;
using namespace std::chrono_literals;

namespace {

RunResult update(std::vector<std::string> args) {
  std::vector<std::string> argv{QNINET_PROGRAM, "update"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunToCompletion(argv, 60s);
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> n;
  for (const auto& e : std::filesystem::directory_iterator(dir)) n.push_back(e.path().filename().string());
  std::sort(n.begin(), n.end());
  return n;
}

// Waits until some file of `dir` other than `except` holds at least `bytes` bytes.
bool wait_for_partial(const std::filesystem::path& dir, const std::string& except, std::uintmax_t bytes) {
  for (int i = 0; i < 400; ++i) {
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().filename() != except && e.is_regular_file() && e.file_size() >= bytes) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Whole seconds of a file's modification time: what an HTTP Last-Modified can carry.
std::int64_t modified_seconds(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : -1;
}

// Stops `pid` at a moment when its partial file carries the remote time, which a write has
// always just changed: the time is stamped after each write, and a kill between the two leaves
// a partial file that the next run rightly refuses to continue.
bool stop_when_stamped(pid_t pid, const std::filesystem::path& part, const std::filesystem::path& source) {
  for (int i = 0; i < 200; ++i) {
    ::kill(pid, SIGSTOP);
    std::this_thread::sleep_for(20ms);
    if (modified_seconds(part) == modified_seconds(source)) return true;
    ::kill(pid, SIGCONT);
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

std::string last_line(std::string s) {
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s.substr(s.rfind('\n') + 1);  // npos + 1 is 0
}

}  // namespace

TEST(UpdateProgram, DownloadsThenSkipsAndReportsEachOutcome) {
  Nginx nginx;
  nginx.WriteFile("app/tool.bin", std::string(70000, 'q'));
  nginx.AddStatusLocation("/app/broken.bin", 500);
  nginx.Start();
  TempDir dir("qninet-update-prog");
  const std::string local = dir.File("tool.bin").string();

  auto r = update({"--quiet", nginx.Url("/app/tool.bin"), local});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_EQ(last_line(r.Stdout), "isFinished");
  EXPECT_EQ(ReadFileText(local), std::string(70000, 'q'));

  r = update({"--quiet", nginx.Url("/app/tool.bin"), local});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_EQ(r.Stdout, "isSkipped\n");

  // Failures name the URL on standard error, unless --quiet; the old file stays.
  const struct {
    const char* Path;
    int Exit;
    const char* Status;
    const char* Message;
  } failures[] = {{"/app/missing.bin", 3, "isNotFound", ": not found"},
                  {"/app/broken.bin", 1, "isFailed", ": failed: HTTP status 500"}};
  for (const auto& f : failures) {
    SCOPED_TRACE(f.Path);
    for (const bool quiet : {false, true}) {
      r = update({quiet ? "--quiet" : "-v", nginx.Url(f.Path), local});
      EXPECT_EQ(r.ExitCode, f.Exit) << r.Output;
      EXPECT_EQ(r.Stdout, std::string(f.Status) + "\n");
      EXPECT_EQ(r.Output.find("qninet update: " + nginx.Url(f.Path) + f.Message) != std::string::npos, !quiet)
          << r.Output;
      EXPECT_EQ(r.Output.find("* iaFileSearch") != std::string::npos, !quiet) << r.Output;
    }
    EXPECT_EQ(ReadFileText(local), std::string(70000, 'q'));
  }

  // --json: the shared status word, then the component's results by property names.
  r = update({"--json", nginx.Url("/app/tool.bin"), local});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  auto j = nlohmann::json::parse(r.Stdout, nullptr, false);
  EXPECT_EQ(j["status"], "ok") << r.Stdout;
  EXPECT_EQ(j["Status"], "isSkipped");
  EXPECT_EQ(j["RemoteFileName"], "/app/tool.bin");
  EXPECT_EQ(j["RemoteFileSize"], 70000);
  r = update({"--json", "--quiet", nginx.Url("/app/missing.bin"), local});
  EXPECT_EQ(r.ExitCode, 3) << r.Output;
  j = nlohmann::json::parse(r.Stdout, nullptr, false);
  EXPECT_EQ(j["status"], "not-found") << r.Stdout;
  EXPECT_EQ(j["Status"], "isNotFound");
  EXPECT_EQ(j["error"], nginx.Url("/app/missing.bin") + ": not found: HTTP status 404");
}

TEST(UpdateProgram, NamedProxyWinsOverTheEnvironmentsAndTakesCredentials) {
  Nginx nginx;
  nginx.WriteFile("via.txt", "through the proxy");
  nginx.Start();
  TinyProxy proxy(TinyProxy::Options{"pxuser", "pxpass", {}});
  TempDir dir("qninet-update-prog");
  // The environment names a port where nothing listens.
  const auto r =
      RunToCompletion({"/usr/bin/env", "http_proxy=http://127.0.0.1:" + std::to_string(FreeTcpAndUdpPort()),
                       QNINET_PROGRAM, "update", "--proxy", "127.0.0.1:" + std::to_string(proxy.Port()),
                       "--proxy-user", "pxuser:pxpass", nginx.Url("/via.txt"), dir.File("via.txt").string()},
                      60s);
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_EQ(ReadFileText(dir.File("via.txt")), "through the proxy");
  EXPECT_NE(proxy.LogText().find("via.txt"), std::string::npos) << proxy.LogText();
}

TEST(UpdateProgram, InterruptedDownloadKeepsTheOldFileAndResumesWithARange) {
  const std::uint64_t size = 3 * 1024 * 1024;
  Nginx nginx;
  nginx.AddLocation("location /slow/ { limit_rate 1m; }");
  nginx.WriteLargeFile("slow/tool.bin", size);
  nginx.Start();
  // SIGTERM: the old file stays and no temporary file is left; with --resume the partial
  // download stays as tool.bin.part.
  for (const bool resume : {false, true}) {
    SCOPED_TRACE(resume);
    TempDir dir("qninet-update-prog");
    const auto local = dir.Write("tool.bin", "old");
    std::vector<std::string> argv{QNINET_PROGRAM, "update", "--quiet", nginx.Url("/slow/tool.bin"),
                                  local.string()};
    if (resume) argv.insert(argv.begin() + 2, "--resume");
    Process p(argv);
    ASSERT_TRUE(wait_for_partial(dir.Path(), "tool.bin", 64 * 1024)) << p.LogTail();
    ::kill(p.Pid(), SIGTERM);
    ASSERT_TRUE(p.WaitExit(10s).has_value()) << p.LogTail();
    EXPECT_EQ(ReadFileText(local), "old");
    const std::vector<std::string> left =
        resume ? std::vector<std::string>{"tool.bin", "tool.bin.part"} : std::vector<std::string>{"tool.bin"};
    EXPECT_EQ(names_in(dir.Path()), left);
  }
  // SIGKILL leaves the partial file as it is; the next run continues it with a Range.
  TempDir dir("qninet-update-prog");
  const std::string local = dir.File("tool.bin").string();
  {
    Process p({QNINET_PROGRAM, "update", "--quiet", "--resume", nginx.Url("/slow/tool.bin"), local});
    ASSERT_TRUE(wait_for_partial(dir.Path(), "", 256 * 1024)) << p.LogTail();
    ASSERT_TRUE(stop_when_stamped(p.Pid(), dir.File("tool.bin.part"), nginx.DocRoot() / "slow" / "tool.bin"));
    ::kill(p.Pid(), SIGKILL);
    ASSERT_TRUE(p.WaitExit(10s).has_value());
  }
  const auto kept = std::filesystem::file_size(dir.File("tool.bin.part"));
  auto r = update({"--quiet", "--resume", nginx.Url("/slow/tool.bin"), local});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_EQ(std::filesystem::file_size(local), size);
  EXPECT_EQ(ReadFileText(local).substr(kept - 10, 20),
            ReadFileText(nginx.DocRoot() / "slow" / "tool.bin").substr(kept - 10, 20));
  EXPECT_EQ(names_in(dir.Path()), std::vector<std::string>{"tool.bin"});
  EXPECT_NE(nginx.AccessLog().find("\" 206 " + std::to_string(size - kept)), std::string::npos)
      << nginx.AccessLog();
}

TEST(UpdateProgram, UserAndPasswordComeFromTheUrlOrTheOptions) {
  const Script refusal =
      Script()
          .ReadUntil("\r\n\r\n")
          .Send(
              "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"f\"\r\nContent-Length: 0\r\n\r\n")
          .Close();
  ScriptedServer server(std::vector<Script>{refusal, refusal});
  TempDir dir("qninet-update-prog");
  auto r = update({"--quiet", "--password", "pw",
                   "http://joe:ignored@127.0.0.1:" + std::to_string(server.Port()) + "/f",
                   dir.File("f").string()});
  EXPECT_EQ(r.ExitCode, 1) << r.Output;
  EXPECT_EQ(r.Stdout, "isFailed\n");
  // The credentials answer the challenge: the second request carries them.
  EXPECT_NE(server.Received(1).find("Authorization: Basic am9lOnB3\r\n"), std::string::npos)
      << server.Received(1);
}

TEST(UpdateProgram, FilePathsAndStatusLines) {
  TempDir dir("qninet-update-prog");
  const auto src = dir.Write("src.txt", "from a share");
  const std::string local = dir.File("dst.txt").string();
  auto r = update({"--status", src.string(), local});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_EQ(last_line(r.Stdout), "isFinished");
  EXPECT_EQ(ReadFileText(local), "from a share");
  // Standard error is no terminal here: the status window prints its lines.
  EXPECT_NE(r.Output.find("[x] Connect"), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find("Disconnected."), std::string::npos) << r.Output;
}

TEST(UpdateProgram, BadArgumentsExitWithTwo) {
  auto r = update({"gopher://host/x", "/tmp/x"});
  EXPECT_EQ(r.ExitCode, 2) << r.Output;
  EXPECT_NE(r.Output.find("unsupported scheme"), std::string::npos);
  r = update({"http://127.0.0.1:99999/x", "/tmp/x"});
  EXPECT_EQ(r.ExitCode, 2) << r.Output;
  r = update({"http://127.0.0.1/x"});
  EXPECT_NE(r.ExitCode, 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--proxy", "127.0.0.1", "http://h/x", "/tmp/x"},
        {"--timeout", "-1", "http://h/x", "/tmp/x"},
        {"--cacert", "/nonexistent/ca.pem", "https://h/x", "/tmp/x"}}) {
    r = update(args);
    EXPECT_EQ(r.ExitCode, 2) << args[0] << r.Output;
    EXPECT_NE(r.Output.find("qninet update: "), std::string::npos) << r.Output;
  }
}

TEST(UpdateProgram, DemoStepDownloadsThenSkips) {
  const auto r = RunToCompletion({QNINET_PROGRAM, "demo", "--only", "Web updater"}, 60s);
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_NE(r.Stdout.find("run 1: "), std::string::npos);
  EXPECT_NE(r.Stdout.find("-> isFinished"), std::string::npos) << r.Stdout;
  EXPECT_NE(r.Stdout.find("-> isSkipped"), std::string::npos) << r.Stdout;
}
