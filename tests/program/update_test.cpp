// `qninet update` as a user runs it: options, exit codes, messages, --json, signals, and the
// demo step. What the updater does with each answer is the integration suite's table.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Qninet.h"
#include "harness/Nginx.h"
#include "harness/Ports.h"
#include "harness/ScriptedServer.h"
#include "harness/TempDir.h"
#include "harness/TinyProxy.h"

using namespace qninet::harness;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> n;
  for (const auto& e : fs::directory_iterator(dir)) n.push_back(e.path().filename().string());
  std::sort(n.begin(), n.end());
  return n;
}

// Waits until some file of `dir` other than `except` holds at least `bytes` bytes.
bool wait_for_partial(const fs::path& dir, const std::string& except, std::uintmax_t bytes) {
  for (int i = 0; i < 400; ++i) {
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename() != except && e.is_regular_file() && e.file_size() >= bytes) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::int64_t modified_seconds(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : -1;
}

// Stops `pid` at a moment when its partial file carries the remote time, which a write has
// always just changed: the time is stamped after each write, and a kill between the two leaves
// a partial file that the next run rightly refuses to continue.
bool stop_when_stamped(pid_t pid, const fs::path& part, const fs::path& source) {
  for (int i = 0; i < 200; ++i) {
    ::kill(pid, SIGSTOP);
    std::this_thread::sleep_for(20ms);
    if (modified_seconds(part) == modified_seconds(source)) return true;
    ::kill(pid, SIGCONT);
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

}  // namespace

TEST(UpdateProgram, ExitCodesStatusLinesMessagesAndJson) {
  Nginx nginx;
  nginx.WriteFile("app/tool.bin", std::string(70000, 'q'));
  nginx.AddStatusLocation("/app/broken.bin", 500);
  nginx.Start();
  TempDir dir("qninet-update-prog");
  const std::string local = dir.File("tool.bin").string(), url = nginx.Url("/app/tool.bin");
  const std::string missing = nginx.Url("/app/missing.bin"), broken = nginx.Url("/app/broken.bin");
  const auto src = dir.Write("src.txt", "from a share");
  const std::string bad = "qninet update: ";
  // Failures name the URL on standard error unless --quiet, and the old file stays; a path is a
  // file to copy, and standard error is no terminal, so the status window prints lines.
  const ProgramRun runs[] = {
      {{"update", "--quiet", url, local}, 0, "isFinished\n"},
      {{"update", "-v", missing, local},
       3,
       "isNotFound\n",
       {"> HEAD /app/missing.bin", "< HTTP/1.1 404", bad + missing + ": not found"}},
      {{"update", "-v", broken, local},
       1,
       "isFailed\n",
       {"> HEAD /app/broken.bin", bad + broken + ": failed: HTTP status 500"}},
      {{"update", "--quiet", broken, local}, 1, "isFailed\n"},
      {{"update", "--status", src.string(), dir.File("dst.txt").string()},
       0,
       "isFinished\n",
       {"[x] Connect", "Disconnected."}},
      {{"update", "gopher://host/x", "/tmp/x"}, 2, "", {"unsupported scheme"}},
      {{"update", url, dir.Path().string() + "/"}, 2, "", {"is a folder"}},
  };
  for (const ProgramRun& run : runs) {
    SCOPED_TRACE(run.Args[1] + " " + run.Args[2]);
    const RunResult r = ExpectRun(run);
    if (run.Args[1] == "--quiet") {
      EXPECT_EQ(r.Output.find(bad), std::string::npos) << r.Output;
    }
    EXPECT_EQ(r.Output.find("> HEAD ") != std::string::npos, run.Args[1] == "-v");
  }
  EXPECT_EQ(ReadFileText(local), std::string(70000, 'q'));
  EXPECT_EQ(ReadFileText(dir.File("dst.txt")), "from a share");
  // --json: the shared status word, then the component's results by property names.
  ExpectRun({{"update", "--json", url, local},
             0,
             kAnyOutput,
             {R"({"status":"ok","Status":"isSkipped","RemoteFileName":"/app/tool.bin",)",
              R"("RemoteFileSize":70000,)"}});
  ExpectRun({{"update", "--json", "--quiet", missing, local},
             3,
             kAnyOutput,
             {R"({"status":"not-found","error":")" + missing +
              R"(: not found: HTTP status 404","Status":"isNotFound")"}});
}

TEST(UpdateProgram, CredentialsAndTheNamedProxy) {
  // The user from the URL, the password from its option: they answer the challenge.
  const Script refusal =
      Script()
          .ReadUntil("\r\n\r\n")
          .Send("HTTP/1.0 401 No\r\nWWW-Authenticate: Basic realm=\"f\"\r\nContent-Length: 0\r\n\r\n")
          .Close();
  ScriptedServer server(std::vector<Script>{refusal, refusal});
  TempDir dir("qninet-update-prog");
  auto r = Qninet({"update", "--quiet", "--password", "pw",
                   "http://joe:ignored@127.0.0.1:" + std::to_string(server.Port()) + "/f",
                   dir.File("f").string()});
  EXPECT_EQ(r.ExitCode, 1) << r.Output;
  EXPECT_EQ(r.Stdout, "isFailed\n");
  EXPECT_NE(server.Received(1).find("Authorization: Basic am9lOnB3\r\n"), std::string::npos)
      << server.Received(1);

  // --proxy wins over the environment's, which names a port where nothing listens.
  Nginx nginx;
  nginx.WriteFile("via.txt", "through the proxy");
  nginx.Start();
  TinyProxy proxy(TinyProxy::Options{"pxuser", "pxpass", {}});
  r = RunToCompletion({"/usr/bin/env", "http_proxy=http://127.0.0.1:" + std::to_string(FreeTcpAndUdpPort()),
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
  const std::string url = nginx.Url("/slow/tool.bin");
  // SIGTERM: the old file stays and no temporary file is left; with --resume the partial
  // download stays as tool.bin.part.
  for (const bool resume : {false, true}) {
    SCOPED_TRACE(resume);
    TempDir dir("qninet-update-prog");
    const auto local = dir.Write("tool.bin", "old");
    std::vector<std::string> argv{QNINET_PROGRAM, "update", "--quiet", url, local.string()};
    if (resume) argv.insert(argv.begin() + 2, "--resume");
    Process p(argv);
    ASSERT_TRUE(wait_for_partial(dir.Path(), "tool.bin", 64 * 1024)) << p.LogTail();
    ::kill(p.Pid(), SIGTERM);
    ASSERT_TRUE(p.WaitExit(10s).has_value()) << p.LogTail();
    EXPECT_EQ(ReadFileText(local), "old");
    const std::vector<std::string> left{"tool.bin", "tool.bin.part"};
    EXPECT_EQ(names_in(dir.Path()), std::vector(left.begin(), left.begin() + (resume ? 2 : 1)));
  }
  // SIGKILL leaves the partial file as it is; the next run continues it with a Range.
  TempDir dir("qninet-update-prog");
  const std::string local = dir.File("tool.bin").string();
  {
    Process p({QNINET_PROGRAM, "update", "--quiet", "--resume", url, local});
    ASSERT_TRUE(wait_for_partial(dir.Path(), "", 256 * 1024)) << p.LogTail();
    ASSERT_TRUE(stop_when_stamped(p.Pid(), dir.File("tool.bin.part"), nginx.DocRoot() / "slow" / "tool.bin"));
    ::kill(p.Pid(), SIGKILL);
    ASSERT_TRUE(p.WaitExit(10s).has_value());
  }
  const auto kept = fs::file_size(dir.File("tool.bin.part"));
  auto r = Qninet({"update", "--quiet", "--resume", url, local});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_EQ(ReadFileText(local), ReadFileText(nginx.DocRoot() / "slow" / "tool.bin"));
  EXPECT_EQ(names_in(dir.Path()), std::vector<std::string>{"tool.bin"});
  EXPECT_NE(nginx.AccessLog().find("\" 206 " + std::to_string(size - kept)), std::string::npos)
      << nginx.AccessLog();
}
