#include "Options.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "qninet/core/Url.h"
#include "qninet/rtl/Streams.h"
#include "qninet/web/qniupdate.h"

namespace qninet::tool {

namespace {

std::string socket_endpoint(const platform::TClientSocket* s) {
  return HostPort{ToUtf8(s->Address().empty() ? s->Host() : s->Address()),
                  static_cast<std::uint16_t>(s->Port())}
      .ToString();
}

// Each line of `text` after `mark`, secrets masked.
std::string trace_text(char mark, std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(at, end - at));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    at = end + 1;
    if (line.empty() && mark != '*') continue;
    out += mark;
    out += ' ';
    out += mask_secrets(std::move(line));
    out += '\n';
  }
  return out;
}

void trace_lines(char mark, std::string_view text) { std::cerr << trace_text(mark, text); }

bool printable(std::string_view bytes) {
  for (unsigned char c : bytes)
    if (c < 0x20 && c != '\r' && c != '\n' && c != '\t') return false;
  return true;
}

// What curl -v shows, from the socket engine's notifications: the endpoint, the query sent (a
// binary one by its size), the head of an HTTP answer and the size of the answer.
void hook_verbose(TQNInetBase& c) {
  // The query is built before the connection opens; it is shown once connected, as sent.
  auto pending = std::make_shared<std::string>();
  c.SetOnLookup(
      [](TObject*, platform::TClientSocket* s) { std::cerr << "* Resolving " << ToUtf8(s->Host()) << '\n'; });
  c.SetOnConnecting([](TObject*, platform::TClientSocket* s) {
    std::cerr << "* Trying " << socket_endpoint(s) << "...\n";
  });
  c.SetOnConnect([&c](TObject*, platform::TClientSocket* s) {
    std::cerr << "* Connected to " << socket_endpoint(s) << " (" << ToUtf8(s->RemoteAddress()) << ")"
              << (c.TLSActive() ? " over TLS" : "") << '\n';
  });
  // The query shows at the step's end, so after any TLS handshake's lines, or when a run that
  // failed closes the connection.
  c.SetOnDisconnect([pending](TObject*, platform::TClientSocket*) {
    std::cerr << *pending << "* Closed the connection\n";
    pending->clear();
  });
  // The engine's own trace: TLS details, and a dialogue's commands and replies; message data by size.
  auto data = std::make_shared<std::size_t>(0);
  c.SetOnTrace([data](TObject*, TQNITraceKind kind, const String& text) {
    if (kind == trData) return void(*data += text.size());
    if (*data) std::cerr << "> (message: " << std::exchange(*data, 0) << " bytes)\n";
    std::cerr << trace_text(kind == trInfo ? '*' : kind == trSent ? '>' : '<', ToBytes(text));
  });
  c.SetOnBeforeExecute([&c, pending](TObject*) {
    std::string query;
    try {
      query = ToBytes(c.GetQuery());
      if (!query.empty()) query += ToBytes(c.GetRawHeaders());
    } catch (const Exception&) {
      return;  // the run itself reports what is wrong with the query
    }
    if (query.empty()) return;
    *pending = printable(query) ? trace_text('>', query)
                                : "* Sending a " + std::to_string(query.size()) + "-byte query\n";
    // A connection kept open from before is not opened again.
    if (c.Connected()) std::cerr << *pending, pending->clear();
  });
  c.SetOnAfterExecute([pending](TObject*, String& text) {
    std::cerr << *pending;
    pending->clear();
    const std::string answer = ToBytes(text);
    if (answer.starts_with("HTTP/")) {
      const std::size_t end = answer.find("\r\n\r\n");
      trace_lines('<', std::string_view(answer).substr(0, end == std::string::npos ? answer.size() : end));
    }
    std::cerr << "* Received " << answer.size() << " bytes\n";
  });
}

// libcurl's account of a web transfer (set once for the process).
void trace_web(char kind, const char* data, std::size_t size) {
  std::string_view text(data, size);
  // libcurl's notes on its own bookkeeping (handshake records, connection cache) say nothing
  // to a user; the endpoint, TLS, the certificate and the redirects are kept.
  if (kind == '*') {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    for (const char* noise :
         {" (IN), ", " (OUT), ", "bundle", "ALPN", "CAfile:", "CApath:", "old SSL session"})
      if (text.find(noise) != std::string_view::npos) return;
  }
  trace_lines(kind, text);
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// Seconds as given (0: no limit) in milliseconds; a positive value is at least 1 ms.
long long timeout_ms(double seconds) { return seconds > 0 ? std::max(1LL, std::llround(seconds * 1000)) : 0; }

void set_proxy_user(TQNInetProxy& proxy, const std::string& userPassword) {
  const auto colon = userPassword.find(':');
  proxy.SetUser(FromUtf8(userPassword.substr(0, colon)));
  proxy.SetPassword(colon == std::string::npos ? String() : FromUtf8(userPassword.substr(colon + 1)));
}

}  // namespace

std::string json_text(const String& wire) {
  std::string bytes = ToBytes(wire);
  return valid_utf8(bytes) ? bytes : ToUtf8(wire);
}

nlohmann::ordered_json lines_json(const TStrings& lines) {
  auto list = nlohmann::ordered_json::array();
  for (int i = 0; i < lines.Count(); ++i) list.push_back(json_text(lines.Strings(i)));
  return list;
}

const char* status_word(int code) {
  switch (code) {
    case exOk:
      return "ok";
    case exBadInput:
      return "bad-input";
    case exNotFound:
      return "not-found";
    default:
      return "failed";
  }
}

int Run::Fail(int code, const std::string& aboutText, const std::string& said) {
  // A failure that already names its endpoint ("127.0.0.1:43: Connection refused") names it once.
  std::string what = mask_secrets(said);
  const std::string about = mask_secrets(aboutText);
  if (const std::string bare = about.substr(0, about.find(" ("));
      !bare.empty() && what.starts_with(bare + ": "))
    what.erase(0, bare.size() + 2);
  if (!FOptions.Quiet)
    std::cerr << "qninet " << FSub << ": " << (about.empty() ? "" : about + ": ") << what << '\n';
  FError = about.empty() ? what : about + ": " + what;
  return code;
}

int Run::Finish(int code) {
  if (!FOptions.Json || FWroteJson) return code;
  nlohmann::ordered_json out = {{"status", status_word(code)}};
  if (code != exOk && !FError.empty()) out["error"] = FError;
  for (auto& [key, value] : FJson.items()) out[key] = value;
  std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  return code;
}

int Run::Configure(TQNInetBase& c) {
  const CommonOptions& o = FOptions;
  if (!o.Host.empty()) {
    String why;
    const auto hp = HostPort::Parse(o.Host, 0, &why);
    if (!hp) return Fail(exBadInput, "--host " + o.Host, ToUtf8(why));
    c.SetHost(FromUtf8(hp->Host));
    if (hp->Port != 0) c.SetPort(hp->Port);
  }
  if (o.Port > 0) c.SetPort(o.Port);
  if (o.Timeout >= 0) c.SetTimeout(static_cast<Integer>(timeout_ms(o.Timeout)));
  if (o.MaxTime >= 0) c.SetMaxTime(static_cast<Integer>(std::ceil(o.MaxTime)));
  if (const int code = ApplyProxy(*c.Proxy()); code != exOk) return code;
  if (const int code = ApplyCaFile(c); code != exOk) return code;
  c.SetLoginPrompt(false);
  if (o.Verbose) hook_verbose(c);
  return exOk;
}

int Run::Configure(TQNCustomWebComponent& c) {
  const CommonOptions& o = FOptions;
  if (o.Timeout >= 0) c.SetTimeout(static_cast<Cardinal>(timeout_ms(o.Timeout)));
  if (o.MaxTime >= 0) c.SetMaxTime(static_cast<Cardinal>(std::ceil(o.MaxTime)));
  if (const int code = ApplyProxy(*c.Proxy()); code != exOk) return code;
  // A proxy named on the command line wins over the environment's.
  if (!o.Proxy.empty()) c.SetLoadSystemProxy(false);
  if (!o.ProxyUser.empty() && o.Proxy.empty()) set_proxy_user(*c.Proxy(), o.ProxyUser);
  if (const int code = ApplyCaFile(c); code != exOk) return code;
  SetWebTransferTrace(o.Verbose ? &trace_web : nullptr);
  return exOk;
}

int Run::ApplyProxy(TQNInetProxy& proxy) {
  const CommonOptions& o = FOptions;
  if (o.Proxy.empty()) return exOk;
  const auto hp = HostPort::Parse(o.Proxy);
  if (!hp || hp->Port == 0) return Fail(exBadInput, "", "--proxy wants HOST:PORT, got \"" + o.Proxy + "\"");
  proxy.SetUseProxy(true);
  proxy.SetServer(FromUtf8(hp->Host));
  proxy.SetPort(hp->Port);
  set_proxy_user(proxy, o.ProxyUser);
  return exOk;
}

template <class Component>
int Run::ApplyCaFile(Component& c) {
  const std::string& file = FOptions.CaCert;
  if (file.empty()) return exOk;
  if (!std::ifstream(file)) return Fail(exBadInput, file, "cannot read the CA file");
  c.SetCAFile(FromUtf8(file));
  return exOk;
}

std::string Run::Endpoint(const TQNInetBase& c) {
  const TQNInetProxy& proxy = *c.Proxy();
  if (proxy.UseProxy() && !proxy.Server().empty())
    return HostPort{ToUtf8(proxy.Server()), static_cast<std::uint16_t>(proxy.Port())}.ToString() + " (proxy)";
  return HostPort{ToUtf8(c.Address().empty() ? c.Host() : c.Address()), static_cast<std::uint16_t>(c.Port())}
      .ToString();
}

int Run::AccessToken(std::string& token) {
  token = FOptions.OAuthToken;
  const std::string& file = FOptions.OAuthTokenFile;
  if (file.empty()) return exOk;
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail(exBadInput, file, "cannot read the token file");
  std::getline(in, token);
  while (!token.empty() && (token.back() == '\r' || token.back() == ' ' || token.back() == '\t'))
    token.pop_back();
  if (token.empty()) return Fail(exBadInput, file, "the token file holds no token");
  return exOk;
}

int Run::PrintAnswer(const String& answer) {
  if (FOptions.Json) {
    FJson["Answer"] = json_text(answer);
  } else {
    std::cout << ToBytes(answer);
    std::cout.flush();
  }
  return exOk;
}

int Run::Save(const std::string& file, std::string_view bytes) {
  if (file == "-") {
    std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::cout.flush();
    return std::cout ? exOk : Fail(exFailed, "standard output", "cannot write");
  }
  try {
    ReplaceFileContents(FromUtf8(file), bytes);
  } catch (const Exception& e) {
    return Fail(exBadInput, file, e.what());
  }
  return exOk;
}

int Run::Destination(const std::string& file) {
  if (file.empty() || file == "-") return exOk;
  std::error_code ec;
  const std::filesystem::path path(file);
  if (file.back() == '/' || std::filesystem::is_directory(path, ec))
    return Fail(exBadInput, file, "is a folder; name the file to write");
  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty() && !std::filesystem::is_directory(folder, ec))
    return Fail(exBadInput, file, "no such folder: " + folder.string());
  return exOk;
}

int Run::Input(const std::string& file) {
  if (file == "-") return exOk;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return Fail(exBadInput, file, "no such file or folder");
  if (std::filesystem::is_regular_file(file, ec) && !std::ifstream(file))
    return Fail(exBadInput, file, "cannot read it");
  return exOk;
}

int Run::Execute(TQNInetBase& c, String& answer) {
  if (c.Host().empty() && c.Address().empty()) return Fail(exBadInput, "", "no server given (--host)");
  try {
    answer = c.Execute();
  } catch (const Exception& e) {
    return Fail(exFailed, Endpoint(c), e.what());
  }
  if (!c.LastError().empty()) return Fail(exFailed, Endpoint(c), ToUtf8(c.LastError()));
  return exOk;
}

std::string mask_secrets(std::string text) {
  // scheme://user:password@host
  for (std::size_t at = text.find("://"); at != std::string::npos; at = text.find("://", at + 3)) {
    const std::size_t start = at + 3;
    const std::size_t end = text.find_first_of("/ \t\"'", start);
    const std::size_t atSign = text.rfind('@', end == std::string::npos ? text.size() : end);
    if (atSign == std::string::npos || atSign < start) continue;
    const std::size_t colon = text.find(':', start);
    if (colon == std::string::npos || colon > atSign) continue;
    text.replace(colon + 1, atSign - colon - 1, "***");
  }
  // Authorization: SCHEME SECRET, Proxy-Authorization too; FTP's PASS and SMTP's AUTH lines.
  for (const char* key : {"Authorization: ", "authorization: "}) {
    if (const std::size_t at = text.find(key); at != std::string::npos) {
      const std::size_t scheme = at + std::string_view(key).size();
      const std::size_t blank = text.find(' ', scheme);
      const std::size_t from = blank == std::string::npos ? scheme : blank + 1;
      text.replace(from, text.size() - from, "***");
    }
  }
  if (text.starts_with("PASS ")) text = "PASS ***";
  if (text.starts_with("AUTH ") && std::count(text.begin(), text.end(), ' ') >= 2)
    text.replace(text.find(' ', 5) + 1, std::string::npos, "***");
  return text;
}

int Run::Target(TQNCustomWebComponent& c, const std::string& target,
                const std::function<void(const String&)>& path) {
  if (target.find("://") == std::string::npos) {
    c.SetService(isNetwork);
    path(FromUtf8(target));
    return exOk;
  }
  try {
    c.SetURL(FromUtf8(target));
  } catch (const Exception& e) {
    return Fail(exBadInput, "", e.what());
  }
  return exOk;
}

int SecretOption::Read(Run& run, std::string& out) const {
  if (File.empty()) {
    out = Value;
    return exOk;
  }
  std::ifstream in(File, std::ios::binary);
  if (!in || !std::getline(in, out)) return run.Fail(exBadInput, File, "cannot read the file");
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return exOk;
}

}  // namespace qninet::tool
