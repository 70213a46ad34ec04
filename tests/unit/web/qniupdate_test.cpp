// The web engine and the updater against scripted HTTP servers: wire transcripts of the
// credential loop, broken answers, and the component rules (ports, loading, events, errors).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "harness/ScriptedServer.h"
#include "harness/TempDir.h"
#include "qninet/sys/Files.h"
#include "qninet/rtl/GuiScripted.h"
#include "qninet/sys/Settings.h"
#include "qninet/web/qniupdate.h"
#include "support/NoSystemProxy.h"

namespace fs = std::filesystem;
using namespace qninet;
using harness::Script;
using harness::ScriptedServer;

using qninet::test_support::NoSystemProxy;

namespace {

const std::string kDate = "Last-Modified: Sat, 01 Jun 2024 10:00:00 GMT\r\n";
const std::string kRefusal = "HTTP/1.0 401 Unauthorized\r\nContent-Length: 0\r\n\r\n";

std::string request_for(const char* method, std::uint16_t port, const std::string& auth = "") {
  return std::string(method) + " /file.bin HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
         (auth.empty() ? "" : "Authorization: Basic " + auth + "\r\n") +
         "User-Agent: Veltraxon WebUpdater\r\nAccept: */*\r\n\r\n";
}

Script answer(const std::string& reply) {
  Script s;
  s.ReadUntil("\r\n\r\n").Send(reply).Close();
  return s;
}

class ScriptedUpdate : public ::testing::Test {
protected:
  NoSystemProxy noProxy;
  harness::TempDir dir{"qninet-web-unit"};
  std::unique_ptr<TQNWebUpdater> updater(std::uint16_t port) {
    auto u = std::make_unique<TQNWebUpdater>(nullptr);
    u->SetHost(u"127.0.0.1");
    u->SetPort(port);
    u->SetRemoteFileName(u"/file.bin");
    u->SetLocalFileName(FromUtf8(dir.File("file.bin").string()));
    u->SetLoginPrompt(false);
    u->SetTimeout(5000);
    return u;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> n;
    for (const auto& e : fs::directory_iterator(dir.Path())) n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
  }
};

}  // namespace

// Credentials go only in answer to a challenge, once: a server that keeps refusing sees the
// request twice, and one that asks for nothing (or a run without credentials) sees it once.
TEST_F(ScriptedUpdate, RefusedCredentialsAnswerTheChallengeOnce) {
  const std::string challenge =
      "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"files\"\r\n"
      "Content-Length: 0\r\n\r\n";
  const struct {
    const std::string* Refusal;
    bool Credentials;
    std::vector<std::string> Auth;  // the Authorization of each request, in order
  } cases[] = {{&challenge, true, {"", "am9lOnB3"}}, {&challenge, false, {""}}, {&kRefusal, true, {""}}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Auth.size());
    ScriptedServer server({answer(*k.Refusal)}, ScriptedServer::Family::IPv4, std::chrono::seconds(10), true);
    auto u = updater(server.Port());
    if (k.Credentials) {
      u->SetUser(u"joe");
      u->SetPassword(u"pw");
    }
    EXPECT_FALSE(u->Execute());
    EXPECT_EQ(u->Status(), isFailed);
    EXPECT_EQ(u->LastErrorText(), u"HTTP Server authorization required");
    server.Stop();
    ASSERT_EQ(server.ConnectionCount(), k.Auth.size());
    for (std::size_t i = 0; i < k.Auth.size(); ++i)
      EXPECT_EQ(server.Received(i), request_for("HEAD", server.Port(), k.Auth[i]));
    EXPECT_TRUE(names().empty());
  }
}

TEST_F(ScriptedUpdate, PromptedCredentialsAnswerTheNextChallenge) {
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n" + kDate + "\r\n";
  const auto reply = [&](const std::string& request) -> std::string {
    if (request.find("Authorization: Basic YW5uOnB3Mg==\r\n") == std::string::npos)
      return "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"files\"\r\nContent-Length: "
             "0\r\n\r\n";
    return request.starts_with("GET") ? head + "hello" : head;
  };
  Script script;
  script.Reply([](const std::string& r) { return r.find("\r\n\r\n") != std::string::npos; }, reply).Close();
  ScriptedServer server({script}, ScriptedServer::Family::IPv4, std::chrono::seconds(10), true);
  gui::TScriptedGui gui;
  gui.AnswerNextModal({mrOk, {{u"edLogin", u"ann"}, {u"edPassword", u"pw2"}}, {}});
  auto u = updater(server.Port());
  u->SetLoginPrompt(true);
  EXPECT_TRUE(u->Execute());
  EXPECT_EQ(u->Status(), isFinished);
  EXPECT_EQ(gui.ShownForms().size(), 1u);
  server.Stop();
  const std::size_t n = server.ConnectionCount();
  ASSERT_GE(n, 3u);
  EXPECT_EQ(server.Received(0), request_for("HEAD", server.Port()));
  EXPECT_EQ(server.Received(n - 1), request_for("GET", server.Port(), "YW5uOnB3Mg=="));
  EXPECT_EQ(harness::ReadFileText(dir.File("file.bin")), "hello");
  EXPECT_EQ(u->User(), u"ann");
}

TEST_F(ScriptedUpdate, BrokenOrStalledBodyFailsAndKeepsTheOldFile) {
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 9000\r\n" + kDate + "\r\n";
  auto sending = [&] {
    Script s;
    s.ReadUntil("\r\n\r\n").Send(head + std::string(3000, 'y'));
    return s;
  };
  struct Case {
    const char* Name;
    Script Server;
  } cases[] = {
      {"closed in the body", answer(head + std::string(4000, 'x'))},
      {"reset in the body", sending().Sleep(std::chrono::milliseconds(50)).Reset()},
      {"stalled body", sending().HoldOpen()},
  };
  harness::WriteFileBytes(dir.File("file.bin"), "old and good");
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptedServer server({answer(head), std::move(c.Server)});
    auto u = updater(server.Port());
    u->SetTimeout(300);
    int progress = 0;
    u->SetOnProgress([&](TObject*, std::uint64_t, std::uint64_t, bool&) { ++progress; });
    EXPECT_FALSE(u->Execute());
    EXPECT_EQ(u->Status(), isFailed);
    EXPECT_FALSE(u->LastErrorText().empty());
    EXPECT_GT(progress, 0);
    EXPECT_EQ(harness::ReadFileText(dir.File("file.bin")), "old and good");
    EXPECT_EQ(names(), std::vector<std::string>{"file.bin"});
  }
}

TEST_F(ScriptedUpdate, AnAnswerWithoutACompleteHeadFailsOnOneConnection) {
  // Each of these once made the run end isFinished with an empty file, isSkipped, or cost a
  // second connection and twice the time-out.
  const std::string status = "HTTP/1.0 200 OK\r\n";
  std::string pad;
  for (int i = 0; i < 100; ++i) pad += "X-Pad: 1\r\n";
  struct Case {
    const char* Name;
    Script Server;
  } cases[] = {
      {"closed before the empty line",
       Script().ReadUntil("\r\n\r\n").Send(status + "Content-Length: 5\r\n").Close()},
      {"status line alone", Script().ReadUntil("\r\n\r\n").Send(status).Close()},
      {"huge header line",
       Script().ReadUntil("\r\n\r\n").Send(status + "X-Big: " + std::string(8 << 20, 'b'))},
      {"head that never ends",
       Script().ReadUntil("\r\n\r\n").Send(status).SendChunks(pad, 10, std::chrono::milliseconds(50))},
      {"silent server", Script().ReadUntil("\r\n\r\n").HoldOpen()},
  };
  harness::WriteFileBytes(dir.File("file.bin"), "old and good");
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptedServer server({std::move(c.Server), answer(status + "Content-Length: 3\r\n\r\nbad")});
    auto u = updater(server.Port());
    u->SetTimeout(400);
    EXPECT_FALSE(u->Execute());
    EXPECT_EQ(u->Status(), isFailed);
    EXPECT_FALSE(u->LastErrorText().empty());
    EXPECT_EQ(harness::ReadFileText(dir.File("file.bin")), "old and good");
    EXPECT_EQ(names(), std::vector<std::string>{"file.bin"});
    EXPECT_EQ(server.ConnectionCount(), 1u);
  }
}

TEST_F(ScriptedUpdate, UpToDateCheckSendsOnlyAHeadAndFallsBackToGetWhereRefused) {
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n" + kDate + "\r\n";
  harness::WriteFileBytes(dir.File("file.bin"), "fresh");
  for (const bool headKnown : {true, false}) {
    SCOPED_TRACE(headKnown);
    std::vector<Script> scripts;
    if (!headKnown) scripts.push_back(answer("HTTP/1.0 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n"));
    scripts.push_back(answer(headKnown ? head : head + "fresh"));
    ScriptedServer server(std::move(scripts));
    auto u = updater(server.Port());
    EXPECT_TRUE(u->Execute());
    EXPECT_EQ(u->Status(), isSkipped);
    server.Stop();
    EXPECT_EQ(server.ConnectionCount(), headKnown ? 1u : 2u);
    EXPECT_EQ(server.Received(0), request_for("HEAD", server.Port()));
    if (!headKnown) {
      EXPECT_EQ(server.Received(1), request_for("GET", server.Port()));
    }
  }
}

TEST_F(ScriptedUpdate, CancelStopsAStalledDownloadWithoutATimeOut) {
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 90000\r\n" + kDate + "\r\n";
  ScriptedServer server(
      {answer(head), Script().ReadUntil("\r\n\r\n").Send(head + std::string(5000, 'y')).HoldOpen()});
  harness::WriteFileBytes(dir.File("file.bin"), "old and good");
  auto u = updater(server.Port());
  u->SetTimeout(0);
  std::thread canceller;
  u->SetOnProgress([&](TObject*, std::uint64_t, std::uint64_t, bool&) {
    if (!canceller.joinable())
      canceller = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        u->Cancel();
      });
  });
  EXPECT_FALSE(u->Execute());
  canceller.join();
  EXPECT_EQ(u->Status(), isFailed);
  EXPECT_EQ(harness::ReadFileText(dir.File("file.bin")), "old and good");
  EXPECT_EQ(names(), std::vector<std::string>{"file.bin"});
}

// Each wait is met, so only the total bound ends the run; the old file stays.
TEST_F(ScriptedUpdate, MaxTimeEndsATricklingRunAndKeepsTheFile) {
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 90000\r\n" + kDate + "\r\n";
  for (bool inHead : {true, false}) {
    SCOPED_TRACE(inHead ? "head" : "body");
    const std::string trickled = inHead ? head : head + std::string(200, 'y');
    Script slow;
    slow.ReadUntil("\r\n\r\n").SendChunks(trickled, 1, std::chrono::milliseconds(20)).Close();
    ScriptedServer server(inHead ? std::vector<Script>{slow} : std::vector<Script>{answer(head), slow});
    harness::WriteFileBytes(dir.File("file.bin"), "old and good");
    auto u = updater(server.Port());
    u->SetMaxTime(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(u->Execute());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(u->Status(), isFailed);
    EXPECT_EQ(u->LastErrorText(), u"The exchange took longer than 1 seconds (MaxTime)");
    EXPECT_EQ(harness::ReadFileText(dir.File("file.bin")), "old and good");
    EXPECT_EQ(names(), std::vector<std::string>{"file.bin"});
  }
}

TEST_F(ScriptedUpdate, AnUnreadableStatusIsRetriedOnceThenFails) {
  Script closeAtOnce;
  closeAtOnce.ReadUntil("\r\n\r\n").Close();
  ScriptedServer server({closeAtOnce, closeAtOnce, closeAtOnce});
  auto u = updater(server.Port());
  EXPECT_FALSE(u->Execute());
  EXPECT_EQ(u->Status(), isFailed);
  server.Stop();
  EXPECT_EQ(server.ConnectionCount(), 2u);
}

TEST_F(ScriptedUpdate, ContentLengthThatIsNoNumberGivesTheAllOnesSize) {
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: lots\r\n" + kDate + "\r\n";
  ScriptedServer server({answer(head), answer(head + "abc")});
  harness::WriteFileBytes(dir.File("file.bin"), "kept");
  auto u = updater(server.Port());
  // A size that differs from the local one: downloaded, read to the close of the answer.
  EXPECT_TRUE(u->Execute());
  EXPECT_EQ(u->RemoteFileSize(), kQNIUnknownSize);
  EXPECT_EQ(u->Status(), isFinished);
  EXPECT_EQ(harness::ReadFileText(dir.File("file.bin")), "abc");
}

TEST_F(ScriptedUpdate, MissingContentLengthReadsToTheCloseWithoutPercentages) {
  const std::string reply = "HTTP/1.0 200 OK\r\n" + kDate + "\r\n" + std::string(5000, 'z');
  ScriptedServer server(answer(reply));
  auto u = updater(server.Port());
  std::uint64_t max = 1, last = 0;
  u->SetOnProgress([&](TObject*, std::uint64_t cur, std::uint64_t m, bool&) { max = m, last = cur; });
  // Size 0 was learnt: the rules skip the download.
  EXPECT_TRUE(u->Execute());
  EXPECT_EQ(u->Status(), isSkipped);
  EXPECT_EQ(u->RemoteFileSize(), 0u);
  u->SetOnFileCompare([](TObject*, bool& equal) { equal = false; });
  ScriptedServer again({answer(reply), answer(reply)});
  u->SetPort(again.Port());
  EXPECT_TRUE(u->Execute());
  EXPECT_EQ(u->Status(), isFinished);
  EXPECT_EQ(max, 0u);
  EXPECT_EQ(last, 5000u);
}

TEST_F(ScriptedUpdate, GoneIsNotFoundForbiddenAndRefusedConnectionAreFailed) {
  ScriptedServer gone(answer("HTTP/1.0 410 Gone\r\nContent-Length: 4\r\n\r\ngone"));
  auto u = updater(gone.Port());
  EXPECT_TRUE(u->Execute());
  EXPECT_EQ(u->Status(), isNotFound);
  ScriptedServer forbidden(answer("HTTP/1.0 403 Forbidden\r\nContent-Length: 2\r\n\r\nno"));
  u->SetPort(forbidden.Port());
  EXPECT_FALSE(u->Execute());
  EXPECT_EQ(u->Status(), isFailed);
  EXPECT_TRUE(names().empty());
  std::uint16_t closedPort;
  {
    ScriptedServer closed(Script{});
    closedPort = closed.Port();
  }
  u->SetPort(closedPort);
  EXPECT_FALSE(u->Execute());
  EXPECT_EQ(u->Status(), isFailed);
}

TEST_F(ScriptedUpdate, SystemProxyOverwritesTheNamedOneUnlessKeptOut) {
  const std::string gone = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  for (const bool load : {true, false}) {
    SCOPED_TRACE(load);
    ScriptedServer system(answer(gone)), named(answer(gone));
    sys::set_proxy_setting_override(sys::ProxySetting{FromUtf8(system.Authority()), true});
    auto u = updater(9);
    u->Proxy()->SetUseProxy(true);
    u->Proxy()->SetServer(u"127.0.0.1");
    u->Proxy()->SetPort(named.Port());
    u->SetLoadSystemProxy(load);
    EXPECT_TRUE(u->Execute());
    EXPECT_EQ(u->Status(), isNotFound);
    ScriptedServer& asked = load ? system : named;
    EXPECT_EQ(asked.Received(0).rfind("HEAD http://127.0.0.1:9/file.bin ", 0), 0u) << asked.Received(0);
    EXPECT_EQ((load ? named : system).ConnectionCount(), 0u);
    EXPECT_EQ(u->Proxy()->Port(), asked.Port());
  }
}

namespace {

// Exposes the engine's steps to the tests.
class ProbeComponent : public TQNCustomWebComponent {
public:
  using TQNCustomWebComponent::TQNCustomWebComponent;
  std::function<void(ProbeComponent&)> Work;
  TQNWebSource* Connected() const { return Source(); }
  TfrmQNInetUpdate* Form() const { return StatusForm(); }
  using TQNCustomWebComponent::ConnectToInet;
  using TQNCustomWebComponent::UpdateProgress;

protected:
  void InternalExecute() override {
    if (Work) Work(*this);
  }
};

}  // namespace

TEST(WebComponentRules, ServiceSetsTheDefaultPortButNotWhileLoading) {
  TQNWebUpdater u(nullptr);
  EXPECT_EQ(u.Port(), 80);
  u.SetService(isHTTPS);
  EXPECT_EQ(u.Port(), 443);
  u.SetPort(8443);
  u.SetService(isHTTPS);
  EXPECT_EQ(u.Port(), 8443);
  u.SetService(isNetwork);
  EXPECT_EQ(u.Port(), 8443);
  u.SetService(isFTP);
  EXPECT_EQ(u.Port(), 21);
  // A stored Port survives loading the Service after it.
  u.BeginLoading();
  SetPropValue(u, "Port", Variant(Int64{2121}));
  SetPropValue(u, "Service", Variant(Int64{isHTTP}));
  u.EndLoading();
  EXPECT_EQ(u.Port(), 2121);
  EXPECT_EQ(u.Service(), isHTTP);
  // A value the property's type cannot hold is refused, not wrapped (70000 would be 4464).
  EXPECT_THROW(SetPropValue(u, "Port", Variant(Int64{70000})), EConvertError);
  EXPECT_EQ(u.Port(), 2121);
}

TEST(WebComponentRules, PublishedPropertiesInTheirOrder) {
  TQNWebUpdater u(nullptr);
  std::vector<std::string> names;
  for (const auto& p : GetPropList(u)) names.push_back(p.Name);
  const std::vector<std::string> tail{
      "Agent",          "Port",           "Service",         "Host",           "User",
      "Password",       "Proxy",          "StatusDialog",    "LoginPrompt",    "Timeout",
      "MaxTime",        "OnProgress",     "OnBeforeExecute", "OnAfterExecute", "OnActionChange",
      "OnStatusChange", "RemoteFileName", "OnFileCompare",   "LocalFileName"};
  ASSERT_GE(names.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(names.end() - static_cast<long>(tail.size()), names.end()), tail);
  EXPECT_EQ(GetPropValue(u, "Agent").AsString(), u"Veltraxon WebUpdater");
  EXPECT_EQ(GetPropValue(u, "Timeout").AsInt64(), 60000);
  EXPECT_TRUE(FindPropInfo(u, "Port")->IsStored(u));
}

TEST(WebComponentRules, FirstRunFiresNoStatusChangeForInProgress) {
  ProbeComponent c(nullptr);
  std::vector<TQNIStatus> seen;
  c.SetOnStatusChange([&](TObject*) { seen.push_back(c.Status()); });
  EXPECT_TRUE(c.Execute());
  EXPECT_EQ(seen, std::vector<TQNIStatus>{isFinished});
  EXPECT_TRUE(c.Execute());
  EXPECT_EQ(seen, (std::vector<TQNIStatus>{isFinished, isInProgress, isFinished}));
}

TEST(WebComponentRules, RaisingRunClosesHandlesAndFreesTheForm) {
  NoSystemProxy noProxy;
  gui::TScriptedGui gui;
  ProbeComponent c(nullptr);
  c.SetHost(u"127.0.0.1");
  c.StatusDialog()->SetEnabled(true);
  bool afterCalled = false;
  c.SetOnAfterExecute([&](TObject*) { afterCalled = true; });
  c.Work = [](ProbeComponent& p) {
    p.ConnectToInet(false);
    ASSERT_NE(p.Connected(), nullptr);
    ASSERT_NE(p.Form(), nullptr);
    throw EFCreateError(u"Cannot create file \"x\".");
  };
  EXPECT_THROW(c.Execute(), EFCreateError);
  EXPECT_EQ(c.Connected(), nullptr);
  EXPECT_EQ(c.Form(), nullptr);
  EXPECT_TRUE(gui.ModelessForms().empty());
  EXPECT_EQ(c.Status(), isFailed);
  EXPECT_FALSE(afterCalled);
}

TEST(WebComponentRules, LocalFileThatCannotBeCreatedRaises) {
  harness::TempDir share{"qninet-share"};
  TQNWebUpdater u(nullptr);
  u.SetService(isNetwork);
  u.SetRemoteFileName(FromUtf8(share.Write("s.bin", "data").string()));
  u.SetLocalFileName(FromUtf8((share.Path() / "no-such-folder" / "s.bin").string()));
  // The message names the folder it tried, not a file name it never used.
  try {
    u.Execute();
    ADD_FAILURE() << "no exception";
  } catch (const EFCreateError& e) {
    EXPECT_NE(std::string(e.what()).find("in \"" + (share.Path() / "no-such-folder").string() + "/\""),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(u.Status(), isFailed);
}

TEST(WebComponentRules, ProgressWithoutATotalShowsBytesOnly) {
  gui::TScriptedGui gui;
  ProbeComponent c(nullptr);
  c.StatusDialog()->SetEnabled(true);
  std::vector<String> texts;
  c.Work = [&](ProbeComponent& p) {
    bool abort = false;
    for (auto [cur, max] : {std::pair<std::uint64_t, std::uint64_t>{5, 0},
                            {7, kQNIUnknownSize},
                            {6000000000ull, 12000000000ull}}) {
      p.UpdateProgress(cur, max, abort);
      texts.push_back(p.Form()->lblStatus->Caption());
    }
  };
  EXPECT_TRUE(c.Execute());
  EXPECT_EQ(texts, (std::vector<String>{u"Downloaded 5 bytes", u"Downloaded 7 bytes",
                                        u"Downloaded 6000000000 of 12000000000 bytes (50%)"}));
}

TEST(WebComponentRules, HandlerHasTheLastWordOverTheCancelFlag) {
  gui::TScriptedGui gui;
  ProbeComponent c(nullptr);
  c.StatusDialog()->SetEnabled(true);
  bool first = true, second = false;
  c.SetOnProgress([](TObject*, std::uint64_t cur, std::uint64_t, bool& abort) {
    if (cur == 2) abort = false;
  });
  c.Work = [&](ProbeComponent& p) {
    p.Form()->btnCancel->Click();
    p.UpdateProgress(1, 10, first);
    p.UpdateProgress(2, 10, second);
  };
  c.Execute();
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
}

TEST(WebComponentRules, UrlFillsTheTargetInOneStepOrRaisesAndKeepsIt) {
  struct Case {
    const char* Url;
    TQNIService Service;
    const char16_t* Host;
    std::uint16_t Port;
    const char16_t* User;
    const char16_t* Password;
    const char16_t* Remote;
  } cases[] = {
      {"http://example.org/a%20b/c.bin?v=1", isHTTP, u"example.org", 80, u"", u"", u"/a%20b/c.bin?v=1"},
      {"https://[::1]:8443/x", isHTTPS, u"::1", 8443, u"", u"", u"/x"},
      {"ftp://joe:p%40ss@127.0.0.1:2121/pub/my%20file.bin", isFTP, u"127.0.0.1", 2121, u"joe", u"p@ss",
       u"/pub/my file.bin"},
      {"file:///srv/share/tool%201.bin", isNetwork, u"kept", 99, u"", u"", u"/srv/share/tool 1.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Url);
    TQNWebUpdater u(nullptr);
    u.SetHost(u"kept");
    u.SetPort(99);
    u.SetURL(FromUtf8(c.Url));
    EXPECT_EQ(u.Service(), c.Service);
    EXPECT_EQ(u.Host(), c.Host);
    EXPECT_EQ(u.Port(), c.Port);
    EXPECT_EQ(u.User(), c.User);
    EXPECT_EQ(u.Password(), c.Password);
    EXPECT_EQ(u.RemoteFileName(), c.Remote);
  }
  for (const char* bad : {"gopher://host/x", "http://127.0.0.1:99999/x", "not a url", "http://"}) {
    SCOPED_TRACE(bad);
    TQNWebUpdater u(nullptr);
    u.SetRemoteFileName(u"/kept");
    EXPECT_THROW(u.SetURL(FromUtf8(bad)), EConvertError);
    EXPECT_EQ(u.Service(), isHTTP);
    EXPECT_EQ(u.RemoteFileName(), u"/kept");
  }
}

TEST(ContentLength, DecimalAllOnesOrOverflow) {
  EXPECT_EQ(parse_content_length(u"12345"), 12345u);
  EXPECT_EQ(parse_content_length(u" 5000000000 "), 5000000000u);
  for (const char16_t* bad : {u"12a", u"-1", u"", u"99999999999999999999999"})
    EXPECT_EQ(parse_content_length(bad), kQNIUnknownSize) << ToUtf8(bad);
}
