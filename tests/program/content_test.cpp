// The program as curl and dig users expect it: `rss`, `extract`, `fetch`, `ls`, `http` (over TLS
// too), `run` and `--help` against nginx, pyftpdlib and a scripted HTTP server on loopback: bodies
// byte for byte, request bodies, output, JSON, messages, -v, exit codes; and `qninet xml`: the
// printed tree from a file, as JSON from standard input, and the depth as a number past 64 levels.

#include <gtest/gtest.h>

#include <unistd.h>

#include "harness/FtpServer.h"
#include "harness/Nginx.h"
#include "harness/Process.h"
#include "harness/ScriptedServer.h"
#include "harness/TempDir.h"
#include "Qninet.h"

using namespace qninet::harness;

TEST(ProgramContent, EachSubCommandAsCurlAndDigUsersExpect) {
  const std::string body("caf\xC3\xA9\ntwo\n\0end", 14);  // LF line ends, a NUL, no final line end
  const std::string page =
      "<a href=\"mailto:ann@x.test\">Ann</a> <a href=\"http://x.test/a\">a</a>\n"
      "<a href=\"https://x.test/b\">b</a> mailto:bob@x.test\n";
  Nginx nginx(true);
  nginx.WriteFile(
      "feed.xml",
      "<rss version=\"2.0\"><channel><title>T &amp; C</title><link>http://t/</link><ttl>5</ttl>"
      "<item><title>A</title><link>http://t/a</link><dc:creator>Ann</dc:creator></item></channel></rss>");
  nginx.WriteFile("news.atom",
                  "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>A</title>\n<entry><title>E</title>"
                  "<link href=\"http://e/\"/><summary>S</summary></entry></feed>\n");
  nginx.WriteFile("entities.rss",
                  "<rss><channel><title>Tom &amp; Jerry</title>\n<item><title>Caf&eacute; &#8364;</title>\n"
                  "<pubDate>Mon, 01 Jan 2024</pubDate></item>\n</channel></rss>\n");
  nginx.WriteFile("page.html", page);
  nginx.WriteFile("body", body);
  nginx.AddStatusLocation("/gone", 410);
  nginx.AddStatusLocation("/broken", 500);
  nginx.Start();
  FtpServer ftp;
  for (const char* name : {"pub/b.txt", "pub/c.log", "pub/sub/d.txt", "empty/"}) {
    std::filesystem::create_directories((ftp.Root() / name).parent_path());
    if (!std::string_view(name).ends_with("/")) WriteFileBytes(ftp.Root() / name, name);
  }
  const std::string done = "HTTP/1.0 200 OK\r\n\r\nthanks";
  ScriptedServer posts({Script().ReadUntil("name=Ann").Send(done), Script().ReadUntil("a\nb").Send(done)});
  const std::string postUrl = "http://127.0.0.1:" + std::to_string(posts.Port()) + "/form";
  TempDir dir("qninet-content-prog");
  const std::string data = dir.Write("data.txt", "a\nb").string(), saved = dir.File("s.bin").string();
  const auto form = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "save");
    return dir.Write(args[1] + ".json", Qninet(args).Stdout).string();
  };
  const std::string lister = form({"TQNRemoteFiles", "URL=" + ftp.Url("/pub")});
  const std::string updater =
      form({"TQNWebUpdater", "URL=" + nginx.Url("/missing"), "LocalFileName=" + dir.File("g").string()});
  const std::string secretFtp = "ftp://tester:secret@127.0.0.1:" + std::to_string(ftp.Port());
  const std::string ca = nginx.CA()->CaCert().string(), http = "qninet http: ";
  const std::string entities = nginx.Url("/entities.rss");
  const ProgramRun rows[] = {
      {{"rss", nginx.Url("/feed.xml")},
       0,
       "channel T & C\n  Link: http://t/\n  Ttl: 5\n  item A\n    Link: http://t/a\n    Creator: Ann\n"},
      // --decode decodes the texts; pubDate fills the date.
      {{"rss", "--decode", entities},
       0,
       "channel Tom & Jerry\n  item Caf\xC3\xA9 \xE2\x82\xAC\n    Date: Mon, 01 Jan 2024\n"},
      {{"rss", "--raw", entities},
       0,
       "channel Tom &amp; Jerry\n  item Caf&eacute; &#8364;\n    Date: Mon, 01 Jan 2024\n"},
      {{"rss", nginx.Url("/news.atom")}, 0, "channel A\n  item E\n    Link: http://e/\n    Description: S\n"},
      {{"rss", "--json", nginx.Url("/feed.xml")},
       0,
       R"({"status":"ok","channels":[{"Title":"T & C","Link":"http://t/","Description":"","Language":"",)"
       R"("Copyright":"","Rating":"","ManagingEditor":"","WebMaster":"","PubDate":"","LastBuildDate":"",)"
       R"("Category":"","Generator":"","Docs":"","Ttl":"5","Items":[{"Title":"A","Link":"http://t/a",)"
       R"("Description":"","Creator":"Ann","Date":""}]}]})"
       "\n"},
      {{"rss", nginx.Url("/page.html")}, 1, "", {"not a feed"}},
      {{"extract", "--kind", "https", nginx.Url("/page.html")}, 0, "https://x.test/b\n"},
      {{"extract", "--kind", "http", "--json", nginx.Url("/page.html")},
       0,
       "{\"status\":\"ok\",\"ExtractedInfo\":[\"http://x.test/a\"]}\n"},
      {{"fetch", "--json", nginx.Url("/body")},
       0,
       "{\"status\":\"ok\",\"Body\":\"caf\xC3\xA9\\ntwo\\n\\u0000end\"}\n"},
      {{"fetch", "--json", "-o", saved, nginx.Url("/body")},
       0,
       R"({"status":"ok","File":")" + saved +
           R"(","Size":14})"
           "\n"},
      {{"fetch", "-v", "--cacert", ca, nginx.HttpsUrl("/page.html")},
       0,
       page,
       {"SSL connection using TLSv1.", "subject: ", "> GET /page.html", "< HTTP/1.1 200 OK"},
       {"* ia"}},
      {{"rss", "--json", "http://127.0.0.1:1/feed.xml"}, 1, kAnyOutput, {R"({"status":"failed","error":")"}},
      {{"fetch", "--json", "http://127.0.0.1:1/"}, 1, kAnyOutput, {R"({"status":"failed","error":")"}},
      {{"fetch", "htp://x/"}, 2, "", {"qninet fetch: htp://x/: not an http, https or ftp URL"}},
      {{"ls", "http://127.0.0.1:1/"}, 2, "", {"lists ftp:// and file:// URLs and paths only"}},
      {{"ls", "-r", "--wildcard", "*.txt", ftp.Url("/pub")}, 0, "b.txt\nsub/d.txt\n"},
      {{"ls", "-r", "--full", ftp.Url("/pub")}, 0, "/pub/b.txt\n/pub/c.log\n/pub/sub\n/pub/sub/d.txt\n"},
      {{"ls", "--json", "-r", ftp.Url("/pub/sub")}, 0, "{\"status\":\"ok\",\"files\":[\"d.txt\"]}\n"},
      {{"ls", ftp.Url("/empty")}, 0, ""},
      {{"ls", "--wildcard", "*.zzz", ftp.Url("/pub")}, 3, ""},
      {{"ls", "--user", "tester", "--password", "wrong", ftp.Url("/")}, 1, ""},
      {{"ls", secretFtp + "/missing"}, 3, "", {"qninet ls: Cannot enter", "ftp://tester:***@"}, {"secret"}},
      {{"ls", "-v", secretFtp + "/pub"}, 0, "b.txt\nc.log\nsub\n", {"> PASS ***"}, {"secret"}},
      {{"run", lister}, 0, "/pub/b.txt\n/pub/c.log\n/pub/sub\n"},
      {{"run", updater}, 3, "isNotFound\n"},
      {{"http", "-o", "-", nginx.Url("/body")}, 0, body},
      {{"http", "-v", nginx.Url("/body")},
       0,
       body,
       {"* Trying 127.0.0.1:", "> GET /body HTTP/1.0", "< HTTP/1.1 200 OK"}},
      {{"http", "-i", nginx.Url("/body")}, 0, kAnyOutput, {"HTTP/1.1 200 OK\r\n", "\r\n\r\ncaf"}},
      {{"http", "-X", "HEAD", "--json", nginx.Url("/body")},
       0,
       kAnyOutput,
       {"{\"status\":\"ok\",\"StatusCode\":200,"}},
      {{"http", "-d", "name=Ann", postUrl}, 0, "thanks"},
      {{"http", "--data", "@" + data, "-H", "Content-Type: text/plain", postUrl}, 0, "thanks"},
      {{"http", nginx.Url("/missing")}, 1, "", {http + nginx.Url("/missing") + ": HTTP/1.1 404 Not Found"}},
      {{"http", nginx.Url("/broken")}, 0, kAnyOutput, {"<html>"}},  // without -f an error page is a page
      {{"http", "-f", nginx.Url("/gone")}, 3, "", {http}},
      {{"http", "-f", nginx.Url("/broken")}, 1, "", {http}},
      {{"http", "-o", dir.File("no/such/dir").string(), nginx.Url("/body")}, 2, "", {http}},
      {{"http", "--json", "--bogus", nginx.Url("/")},
       2,
       kAnyOutput,
       {R"({"status":"bad-input","error":")", "--bogus"}},
      // The CA comes from --cacert; without it the certificate is refused with the reason.
      {{"http", "--cacert", ca, nginx.HttpsUrl("/page.html")}, 0, page},
      {{"http", nginx.HttpsUrl("/page.html")}, 1, "", {"unable to get local issuer certificate"}},
      {{"http", "--cacert", "/nonexistent/ca.pem", nginx.HttpsUrl("/page.html")},
       2,
       kAnyOutput,
       {"cannot read the CA file"}},
      {{"http", "--help"},
       0,
       kAnyOutput,
       {"--timeout SECONDS", "--max-time SECONDS", "-o,--output FILE"},
       {"FLOAT"}},
      {{"update", "--help"}, 0, kAnyOutput, {"Download a remote file", "Example"}},
      {{"--help"}, 0, kAnyOutput, {"3 the remote thing does not exist"}},
      {{"props", "TQNWhoIs"}, 0, kAnyOutput, {"Timeout", "60000 (60 seconds)", "MaxTime", "0 seconds"}},
      {{"xml", data}, 1, "", {"no XML element found"}},
      {{"mail", "--host", "127.0.0.1:1", "--from", "a@x.test", "--to", "b@x.test", "--attach",
        data + ":text/plain:bogus"},
       2,
       "",
       {"unknown encoding 'bogus'"}},
  };
  for (const ProgramRun& row : rows) {
    SCOPED_TRACE(row.Args[0] + " " + row.Args.back());
    ExpectRun(row);
  }
  EXPECT_EQ(ReadFileText(saved), body);
  EXPECT_TRUE(posts.Received(0).starts_with("POST /form HTTP/1.0\r\n")) << posts.Received(0);
  for (const char* sent :
       {"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 8\r\n", "\r\n\r\nname=Ann"})
    EXPECT_NE(posts.Received(0).find(sent), std::string::npos) << posts.Received(0);
  EXPECT_TRUE(posts.Received(1).ends_with("Content-Type: text/plain\r\nContent-Length: 3\r\n\r\na\nb"))
      << posts.Received(1);
}

TEST(XmlProgram, PlainFromAFileJsonFromStandardInput) {
  TempDir dir("qninet-xml-prog");
  const std::string path =
      dir.Write("feed.xml",
                "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
                "<feed lang=\"fr\">\t<t>Caf\xC3\xA9 &amp; \"th\\e\"</t><!-- c --><e/></feed>")
          .string();
  const std::string json =
      R"({"status":"ok","RootItem":{"Kind":"ikProperty","TagName":"?xml","Value":"\n","Attributes":"","Items":[)"
      R"({"Kind":"ikAttribute","TagName":"version","Value":"1.0","Attributes":"","Items":[]},)"
      R"({"Kind":"ikAttribute","TagName":"encoding","Value":"utf-8","Attributes":"","Items":[]},)"
      R"({"Kind":"ikProperty","TagName":"feed","Value":"\t","Attributes":" lang=\"fr\"","Items":[)"
      R"({"Kind":"ikProperty","TagName":"t","Value":"Café & \"th\\e\"","Attributes":"","Items":[]},)"
      R"({"Kind":"ikComment","TagName":"Comment","Value":"Comment c --","Attributes":"","Items":[]},)"
      R"({"Kind":"ikProperty","TagName":"e","Value":null,"Attributes":"","Items":[]}]}]}})"
      "\n";
  ExpectRun(
      {{"xml", "--quiet", path},
       0,
       "ikProperty ?xml = \"\\n\"\n  ikAttribute version = \"1.0\"\n  ikAttribute encoding = \"utf-8\"\n"
       "  ikProperty feed = \"\\t\" [ lang=\\\"fr\\\"]\n    ikProperty t = \"Caf\xC3\xA9 & "
       "\\\"th\\\\e\\\"\"\n"
       "    ikComment Comment = \"Comment c --\"\n    ikProperty e\n"});
  const RunResult r = RunToCompletion(
      {"/bin/sh", "-c",
       std::string("'").append(QNINET_PROGRAM).append("' xml --json - < '").append(path) + "'"});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_EQ(r.Stdout, json);
}

// Nesting deeper than 64 levels writes the depth as a number, so no line grows with the depth.
TEST(XmlProgram, DeepNestingWritesTheDepthAsANumber) {
  TempDir dir("qninet-xml-deep");
  std::string doc, printed;
  for (int depth = 0; depth < 70; ++depth) {
    doc = "<a>" + doc + "</a>";
    printed += (depth <= 64 ? std::string(2 * depth, ' ') : std::to_string(depth) + " ") + "ikProperty a\n";
  }
  ExpectRun({{"xml", "--quiet", dir.Write("deep.xml", doc).string()}, 0, printed});
}

// A local sub-folder that cannot be read leaves the listing incomplete: the names found are
// printed, but the run fails and names the folder. Root reads every folder, so as root the
// program runs as nobody.
TEST(ProgramContent, AListingMissingAnUnreadableFolderFails) {
  TempDir dir("qninet-ls-locked");
  const std::filesystem::path tree = dir.Path() / "tree";
  dir.Write("tree/open/a.txt", "a");
  dir.Write("tree/shut/b.txt", "b");
  for (const auto& p : {dir.Path(), tree, tree / "open"})
    std::filesystem::permissions(p, std::filesystem::perms(0755));
  std::filesystem::permissions(tree / "shut", std::filesystem::perms::none);
  std::vector<std::string> command{QNINET_PROGRAM, "ls", "-r", "--wildcard", "*.txt", tree.string()};
  if (::geteuid() == 0)
    command.insert(command.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  const RunResult r = RunToCompletion(command, std::chrono::seconds(60));
  std::filesystem::permissions(tree / "shut", std::filesystem::perms(0755));
  EXPECT_EQ(r.ExitCode, 1) << r.Output;
  EXPECT_EQ(r.Stdout, "open/a.txt\n");
  EXPECT_NE(r.Output.find("Cannot enter \"" + (tree / "shut").string() + "\""), std::string::npos)
      << r.Output;
}
