// `qninet update` as a user runs it, against nginx and scripted servers on loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/Nginx.h"
#include "harness/Process.h"
#include "harness/ScriptedServer.h"
#include "harness/TempDir.h"

using namespace qninet::harness;
using namespace std::chrono_literals;

namespace {

RunResult update(std::vector<std::string> args) {
  std::vector<std::string> argv{QNINET_PROGRAM, "update"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunToCompletion(argv, 60s);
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

  r = update({"--quiet", nginx.Url("/app/missing.bin"), dir.File("m.bin").string()});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_EQ(r.Stdout, "isNotFound\n");

  r = update({"--quiet", nginx.Url("/app/broken.bin"), local});
  EXPECT_EQ(r.ExitCode, 1) << r.Output;
  EXPECT_EQ(r.Stdout, "isFailed\n");
  EXPECT_NE(r.Output.find("HTTP status 500"), std::string::npos) << r.Output;
  EXPECT_EQ(ReadFileText(local), std::string(70000, 'q'));
}

TEST(UpdateProgram, UserAndPasswordComeFromTheUrlOrTheOptions) {
  const Script refusal =
      Script().ReadUntil("\r\n\r\n").Send("HTTP/1.0 401 Unauthorized\r\nContent-Length: 0\r\n\r\n").Close();
  ScriptedServer server(std::vector<Script>{refusal, refusal});
  TempDir dir("qninet-update-prog");
  auto r = update({"--quiet", "--password", "pw",
                   "http://joe:ignored@127.0.0.1:" + std::to_string(server.Port()) + "/f",
                   dir.File("f").string()});
  EXPECT_EQ(r.ExitCode, 1) << r.Output;
  EXPECT_EQ(r.Stdout, "isFailed\n");
  EXPECT_NE(server.Received(0).find("Authorization: Basic am9lOnB3\r\n"), std::string::npos)
      << server.Received(0);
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
}

TEST(UpdateProgram, DemoStepDownloadsThenSkips) {
  const auto r = RunToCompletion({QNINET_PROGRAM, "demo", "--only", "Web updater"}, 60s);
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_NE(r.Stdout.find("run 1: "), std::string::npos);
  EXPECT_NE(r.Stdout.find("-> isFinished"), std::string::npos) << r.Stdout;
  EXPECT_NE(r.Stdout.find("-> isSkipped"), std::string::npos) << r.Stdout;
}
