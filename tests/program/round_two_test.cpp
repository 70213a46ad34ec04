// The program as curl and dig users expect it, against nginx (HTTP and HTTPS), pyftpdlib and a
// scripted HTTP server on loopback: bodies byte for byte, `-o -`, request bodies, exit codes,
// messages, -v, --help, listings, feeds, attachments and forms. One row per behaviour.

#include <gtest/gtest.h>

#include "harness/FtpServer.h"
#include "harness/Nginx.h"
#include "harness/ScriptedServer.h"
#include "harness/TempDir.h"
#include "Qninet.h"

using namespace qninet::harness;

TEST(ProgramRoundTwo, EachSubCommandAsCurlAndDigUsersExpect) {
  const std::string body("one\ntwo\n\0three", 14);  // LF line ends, a NUL, no final line end
  Nginx nginx(true);
  nginx.WriteFile("lf.bin", body);
  nginx.WriteFile("page.html", "<html><body><p>hello</p></body></html>\n");
  nginx.Start();
  FtpServer ftp;
  for (const char* name : {"pub/b.txt", "pub/sub/d.txt", "empty/"}) {
    std::filesystem::create_directories((ftp.Root() / name).parent_path());
    if (!std::string_view(name).ends_with("/")) WriteFileBytes(ftp.Root() / name, name);
  }
  const std::string done = "HTTP/1.0 200 OK\r\n\r\nthanks";
  ScriptedServer posts({Script().ReadUntil("name=Ann").Send(done), Script().ReadUntil("a\nb").Send(done)});
  const std::string postUrl = "http://127.0.0.1:" + std::to_string(posts.Port()) + "/form";
  TempDir dir("qninet-round-two");
  const std::string data = dir.Write("data.txt", "a\nb").string(),
                    plain = dir.Write("plain.txt", "text\n").string();
  const std::string folder = dir.Write("list/x.txt", "x").parent_path().string(),
                    saved = dir.File("s.bin").string();
  const std::string lister =
      dir.Write("lister.json", Qninet({"save", "TQNRemoteFiles", "URL=" + ftp.Url("/pub")}).Stdout).string();
  const std::string updater =
      dir.Write("updater.json", Qninet({"save", "TQNWebUpdater", "URL=" + nginx.Url("/gone"),
                                        "LocalFileName=" + dir.File("g").string()})
                                    .Stdout)
          .string();
  const std::string secretFtp = "ftp://tester:secret@127.0.0.1:" + std::to_string(ftp.Port());
  const struct {
    std::vector<std::string> Args;
    int Exit;
    std::string Stdout;  // kAnyOutput: not compared; ls rows compare sorted lines
    std::vector<std::string> Says = {}, Lacks = {};
  } rows[] = {
      {{"http", nginx.Url("/lf.bin")}, 0, body},             // 1
      {{"http", "-o", "-", nginx.Url("/lf.bin")}, 0, body},  // 2
      {{"fetch", "-o", "-", nginx.Url("/lf.bin")}, 0, body},
      {{"http", "-d", "name=Ann", postUrl}, 0, "thanks"},  // 3
      {{"http", "--data", "@" + data, "-H", "Content-Type: text/plain", postUrl}, 0, "thanks"},
      {{"fetch", "--json", "-o", saved, nginx.Url("/lf.bin")},
       0,  // 4
       R"({"status":"ok","File":")" + saved +
           R"(","Size":14})"
           "\n"},
      {{"whois", "--json"}, 2, kAnyOutput, {R"({"status":"bad-input","error":")"}},  // 5
      {{"http", "--json", "--bogus", nginx.Url("/")},
       2,
       kAnyOutput,
       {R"({"status":"bad-input","error":")", "--bogus"}},
      {{"extract", dir.File("missing.html").string()}, 2, ""},  // 6
      {{"fetch", "htp://x/"}, 2, ""},
      {{"update", nginx.Url("/lf.bin"), dir.Path().string() + "/"}, 2, "", {"is a folder"}},
      {{"run", updater}, 3, "isNotFound\n"},
      {{"ls", secretFtp + "/missing"},
       3,
       "",
       {"qninet ls: Cannot enter", "ftp://tester:***@"},
       {"secret"}},  // 7
      {{"http", nginx.Url("/gone")},
       1,
       "",
       {"qninet http: " + nginx.Url("/gone") + ": HTTP/1.1 404 Not Found"}},
      {{"http", "-v", nginx.Url("/lf.bin")},
       0,
       body,  // 8
       {"* Trying 127.0.0.1:", "> GET /lf.bin HTTP/1.0", "< HTTP/1.1 200 OK"}},
      {{"fetch", "-v", "--cacert", nginx.CA()->CaCert().string(), nginx.HttpsUrl("/page.html")},
       0,
       kAnyOutput,
       {"> GET /page.html", "SSL connection using TLSv1.", "subject: ", "< HTTP/1.1 200 OK"},
       {"* ia"}},
      {{"ls", "-v", secretFtp + "/pub"}, 0, "b.txt\nsub\n", {"> PASS ***"}, {"secret"}},
      {{"update", "--help"}, 0, kAnyOutput, {"Download a remote file", "Example"}},
      {{"--help"}, 0, kAnyOutput, {"3 the remote thing does not exist"}},  // 9
      {{"http", "--help"},
       0,
       kAnyOutput,
       {"--timeout SECONDS", "--max-time SECONDS", "-o,--output FILE"},
       {"FLOAT"}},
      {{"whois", "--timeout", "abc", "x"}, 2, "", {"--timeout: 'abc' is not a number of seconds"}},
      {{"http", "--max-time", "2.5", nginx.Url("/lf.bin")}, 0, body},
      {{"ls", folder}, 0, "x.txt\n"},  // 10
      {{"ls", "-r", ftp.Url("/pub")}, 0, "b.txt\nsub\nsub/d.txt\n"},
      {{"ls", "-r", "--full", ftp.Url("/pub")}, 0, "/pub/b.txt\n/pub/sub\n/pub/sub/d.txt\n"},
      {{"ls", ftp.Url("/empty")}, 0, ""},
      {{"ls", "--wildcard", "*.zzz", ftp.Url("/pub")}, 3, ""},
      {{"rss", nginx.Url("/page.html")}, 1, "", {"not a feed"}},  // 11
      {{"xml", plain}, 1, "", {"no XML element found"}},
      {{"mail", "--host", "127.0.0.1:1", "--from", "a@x.test", "--to", "b@x.test", "--attach",  // 13
        data + ":text/plain:bogus"},
       2,
       "",
       {"unknown encoding 'bogus'"}},
      {{"props", "TQNWhoIs"}, 0, kAnyOutput, {"Timeout", "milliseconds"}},  // 14
      {{"run", lister}, 0, "/pub/b.txt\n/pub/sub\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(&row - rows) + ": " + row.Args[0] + " " + row.Args.back());
    const RunResult r = Qninet(row.Args);
    EXPECT_EQ(r.ExitCode, row.Exit) << r.Output;
    if (row.Stdout != kAnyOutput) {
      EXPECT_EQ(row.Args[0] == "ls" || row.Args[0] == "run" ? sorted_lines(r.Stdout) : r.Stdout, row.Stdout);
    }
    for (const std::string& text : row.Says)
      EXPECT_NE(r.Output.find(text), std::string::npos) << text << r.Output;
    for (const std::string& text : row.Lacks)
      EXPECT_EQ(r.Output.find(text), std::string::npos) << text << r.Output;
  }
  EXPECT_EQ(ReadFileText(saved), body);
  EXPECT_TRUE(posts.Received(0).starts_with("POST /form HTTP/1.0\r\n")) << posts.Received(0);
  for (const char* sent :
       {"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 8\r\n", "\r\n\r\nname=Ann"})
    EXPECT_NE(posts.Received(0).find(sent), std::string::npos) << posts.Received(0);
  EXPECT_TRUE(posts.Received(1).ends_with("Content-Type: text/plain\r\nContent-Length: 3\r\n\r\na\nb"))
      << posts.Received(1);
}
