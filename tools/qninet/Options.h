#pragma once
// The vocabulary every sub-command shares: the common options, the exit codes, the messages on
// standard error and the JSON object of `--json`. A sub-command file holds only its own part.

#include <functional>
#include <initializer_list>
#include <string>

#include <nlohmann/json.hpp>

#include "Command.h"
#include "qninet/rtl/Strings.h"
#include "qninet/socket/QNInBase.h"

namespace qninet {
class TQNCustomWebComponent;
class TQNInetProxy;
}  // namespace qninet

namespace qninet::tool {

/// The exit codes of every sub-command (listed in `qninet --help`).
enum ExitCode : int {
  exOk = 0,        ///< success
  exFailed = 1,    ///< the operation failed: network, protocol, a server's refusal
  exBadInput = 2,  ///< usage or bad input: unknown option, bad URL, missing local file
  exNotFound = 3   ///< the remote thing does not exist
};

/// The options shared by the sub-commands, as given on the command line.
struct CommonOptions {
  std::string Host;
  int Port = 0;                          ///< 0: none given
  double Timeout = -1;                   ///< seconds; below 0: none given
  double MaxTime = -1;                   ///< seconds for a whole exchange; below 0: none given
  std::string TimeoutText, MaxTimeText;  ///< as typed, read into Timeout and MaxTime
  std::string Proxy;                     ///< HOST:PORT or [v6]:PORT
  std::string ProxyUser;                 ///< USER[:PASSWORD]
  std::string CaCert;                    ///< one more CA file for HTTPS
  bool Verbose = false;
  bool Quiet = false;
  bool Json = false;
  std::string OAuthToken;      ///< an OAuth 2.0 bearer token
  std::string OAuthTokenFile;  ///< the file that holds it, so it stands in no process list
};

/// Which shared options a sub-command offers beyond -q and --json, and the defaults its help
/// states.
struct Offer {
  const char* Host = nullptr;  ///< --host and --port with this default (a text for the help)
  double Timeout = -1;         ///< --timeout (and --max-time) with this default in seconds; below 0: none
  bool Proxy = false;          ///< --proxy and --proxy-user
  const char* HostNames = "--host";
  bool CaCert = false;      ///< --cacert FILE (web components)
  bool OAuthToken = false;  ///< --oauth-token TOKEN and --oauth-token-file FILE
};

/// One run of a sub-command: it reports failures on standard error and collects the JSON
/// object's fields.
class Run {
public:
  Run(std::string sub, const CommonOptions& options) : FSub(std::move(sub)), FOptions(options) {}

  const CommonOptions& Options() const { return FOptions; }
  const std::string& Sub() const { return FSub; }
  /// The JSON object's fields besides "status" and "error".
  nlohmann::ordered_json& Json() { return FJson; }

  /// Writes "qninet SUB: ABOUT: WHAT" on standard error (unless quiet), keeps WHAT for the JSON
  /// object and returns `code`. ABOUT names the endpoint or file concerned; empty omits it.
  int Fail(int code, const std::string& about, const std::string& what);
  /// What the last Fail said, as the JSON object's "error" gives it.
  const std::string& Error() const { return FError; }
  /// A sub-command that wrote its JSON object itself calls this; Finish then writes none.
  void WroteJson() { FWroteJson = true; }
  /// Prints the JSON object when asked for (status, error, then the fields) and returns `code`.
  int Finish(int code);

  /// Applies --host, --port, --timeout, --max-time, --proxy, --proxy-user, --cacert and -v to a socket
  /// component.
  /// Returns exOk, or exBadInput after reporting a bad value.
  int Configure(TQNInetBase& c);
  /// Applies --timeout, --max-time, --proxy (kept over the system's setting), --proxy-user (for the
  /// system's proxy too), --cacert and -v (each step on standard error) to a web component. Returns exOk,
  /// or exBadInput after reporting a bad value.
  int Configure(TQNCustomWebComponent& c);
  /// The one place URL_OR_PATH is told apart: a text with "://" is a URL the component takes
  /// whole (`SetURL`), anything else a local path (`isNetwork`) handed to `path`. Returns exOk,
  /// or exBadInput after reporting a URL the component cannot use.
  int Target(TQNCustomWebComponent& c, const std::string& target,
             const std::function<void(const String&)>& path);
  /// Runs `c.Execute()` into `answer`. Returns exOk, exBadInput when no server is set, or
  /// exFailed after reporting the exception or `LastError()` with the endpoint.
  int Execute(TQNInetBase& c, String& answer);
  /// Writes a component's answer byte for byte, or keeps it as "Answer" for --json; exOk.
  int PrintAnswer(const String& answer);
  /// Makes `bytes` the content of `file` in one step, so a failure leaves an old file whole
  /// ("-" is standard output); exOk, or exBadInput after reporting why.
  int Save(const std::string& file, std::string_view bytes);
  /// Whether `file` can be written: not a folder, in a folder that exists ("-" and "" pass).
  /// Checked before connecting; exOk, or exBadInput after reporting why.
  int Destination(const std::string& file);
  /// Whether the local input `file` exists and can be read ("-" passes); exOk, or exBadInput
  /// after reporting why.
  int Input(const std::string& file);
  /// The bearer token of --oauth-token, or the first line of --oauth-token-file; empty when
  /// neither is given. Returns exOk, or exBadInput after reporting a file that cannot be read
  /// or holds no token.
  int AccessToken(std::string& token);
  /// "host:port" of the server (IPv6 in brackets), or of the proxy when the connection goes
  /// there.
  static std::string Endpoint(const TQNInetBase& c);

private:
  /// Fills `proxy` from --proxy and --proxy-user when --proxy is given.
  int ApplyProxy(TQNInetProxy& proxy);
  /// Gives the component --cacert when given and readable.
  template <class Component>
  int ApplyCaFile(Component& c);

  std::string FSub;
  const CommonOptions& FOptions;
  nlohmann::ordered_json FJson = nlohmann::ordered_json::object();
  std::string FError;
  bool FWroteJson = false;
};

/// A secret given as `--NAME VALUE` or, kept out of the process list and the shell's history,
/// as `--NAME-file FILE` (its first line).
struct SecretOption {
  std::string Value;
  std::string File;
  /// The secret into `out`: the value, else the file's first line (line end dropped). Returns
  /// exOk, or exBadInput after reporting a file that cannot be read.
  int Read(Run& run, std::string& out) const;
};

/// Adds `--NAME` and `--NAME-file` (one or the other) for `what`.
void add_secret_option(CLI::App& cmd, const std::string& name, const std::string& what, SecretOption& o);

using RunBody = std::function<int(Run& run)>;

/// Adds sub-command `name` with the shared options of `offer`, -v, -q/--quiet and --json;
/// `body` runs it and its result becomes the exit code. An exception that escapes `body` is
/// reported as a failure. `example` is one command line, shown at the end of its --help.
CLI::App* add_command(CLI::App& app, RunState& state, const std::string& name, const std::string& description,
                      const Offer& offer, RunBody body);
/// Ends a sub-command's --help with its examples (one command line each) after `text`.
void set_help_footer(CLI::App& cmd, const std::string& text, std::initializer_list<const char*> examples);
/// Adds examples (one command line each) after the sub-command's own --help footer.
void add_examples(CLI::App& cmd, std::initializer_list<const char*> examples);
/// Names the values of every option of every sub-command as a user reads them (SECONDS, N,
/// FILE, URL, HOST:PORT...), in place of the parser's type names.
void name_option_values(CLI::App& app);

/// `text` with every password of a URL (`scheme://user:***@host`) and the secret of an
/// Authorization line or FTP PASS command replaced by "***".
std::string mask_secrets(std::string text);

/// Wire text (one byte per character) as JSON text: UTF-8 when its bytes are UTF-8, else read
/// as Latin-1.
std::string json_text(const String& wire);
/// The lines of a string list as a JSON array of `json_text`.
nlohmann::ordered_json lines_json(const TStrings& lines);
/// The status word of an exit code in the JSON object: "ok", "failed", "bad-input", "not-found".
const char* status_word(int code);

}  // namespace qninet::tool
