// The proxy settings object and the reading of the user's proxy setting, rule by rule, with
// the setting injected into the settings layer.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "qninet/core/qniutil.h"
#include "qninet/sys/Settings.h"
#include "qninet/rtl/Strings.h"
#include "qninet/socket/QNInBase.h"
#include "support/Overrides.h"

using namespace qninet;
using sys::ProxySetting;
using test_support::ScopedEnv;

namespace {

/// Injects a setting for the test's lifetime.
class InjectedSetting {
public:
  explicit InjectedSetting(std::optional<String> server, std::optional<bool> enabled) {
    sys::set_proxy_setting_override(ProxySetting{std::move(server), enabled});
  }
  ~InjectedSetting() { sys::set_proxy_setting_override(std::nullopt); }
};

struct Outputs {
  String Server = u"prev.example";
  bool Use = false;
  Integer Port = 1234;
  bool operator==(const Outputs&) const = default;
};

void PrintTo(const Outputs& o, std::ostream* os) {
  *os << '{' << ToUtf8(o.Server) << ", " << o.Use << ", " << o.Port << '}';
}

Outputs read(Outputs o) {
  ReadProxyInfo(o.Server, o.Use, o.Port);
  return o;
}

}  // namespace

// Assign copies all five and refuses other classes; filling takes the server, the flag and the
// port from the system (no setting leaves them), never the credentials.
TEST(InetProxyAssign, CopiesAllFiveAndFillingKeepsTheCredentials) {
  TQNInetProxy a, b;
  a.SetUseProxy(true);
  a.SetUser(u"joe");
  a.SetPassword(u"pw");
  a.SetPort(8080);
  b.SetServer(u"old.example");
  const auto all = [&] {
    return b.Server() + u":" + IntToStr(b.Port()) + u" " + b.User() + u"/" + b.Password() +
           (b.UseProxy() ? u" on" : u" off");
  };
  b.Assign(&a);
  EXPECT_EQ(all(), u":8080 joe/pw on");
  TStringList list;
  EXPECT_THROW(b.Assign(&list), EConvertError);
  b.SetServer(u"mine");
  b.SetUseProxy(false);
  for (const auto& [server, enabled, expected] :
       {std::tuple<std::optional<String>, std::optional<bool>, const char16_t*>{std::nullopt, std::nullopt,
                                                                                u"mine:8080 joe/pw off"},
        {u"http=p.lan:3128;ftp=f:21", true, u"p.lan:3128 joe/pw on"}}) {
    InjectedSetting setting(server, enabled);
    b.FillProxyInfo();
    EXPECT_EQ(all(), expected);
  }
}

TEST(ReadProxyInfoRules, InjectedSettingAppliedToTheOutputs) {
  const std::tuple<std::optional<String>, std::optional<bool>, Outputs, Outputs> cases[] = {
      {std::nullopt, std::nullopt, {u"keep", true, 99}, {u"keep", true, 99}},  // no setting at all
      {u"proxy.lan:3128", true, {}, {u"proxy.lan", true, 3128}},
      {u"http=p.lan:8080;ftp=f.lan:21", false, {u"x", true, 7}, {u"http=p.lan:8080;ftp=f.lan:21", false, 7}},
      {u"proxy.lan", true, {}, {u"proxy.lan", true, 1234}},  // no colon: the port stays
      {u"ftp=f.lan:21;http=p.lan:8080;https=s.lan:443", true, {}, {u"p.lan", true, 8080}},
      {u"ftp=f.lan:21;https=s.lan:443", true, {}, {u"ftp=f.lan", true, 0}},  // no http entry: no list
      {u"proxy.lan:http", true, {}, {u"proxy.lan", true, 0}},
      {u"proxy.lan:3128128", true, {}, {u"proxy.lan", true, 0}},  // no port either
      {u"proxy.lan:-80", true, {}, {u"proxy.lan", true, 0}},
      {u"[::1]:3128", true, {}, {u"::1", true, 3128}},  // brackets come off
      {u"", true, {u"x", false, 5}, {u"", true, 5}},
      // a missing flag keeps the previous one, which decides whether the text is split
      {u"p.lan:81", std::nullopt, {u"x", true, 5}, {u"p.lan", true, 81}},
      {u"p.lan:81", std::nullopt, {u"x", false, 5}, {u"p.lan:81", false, 5}},
      {String(u"p.lan\0:99", 9), false, {}, {u"p.lan", false, 1234}},  // stops at a zero unit
      // an overlong text is not read, the flag is; "keep" has no colon, so the port stays
      {String(300, u'a') + u":80", true, {u"keep", false, 5}, {u"keep", true, 5}}};
  for (const auto& [server, enabled, start, expected] : cases) {
    SCOPED_TRACE(ToUtf8(server.value_or(u"(none)")));
    InjectedSetting setting(server, enabled);
    EXPECT_EQ(read(start), expected);
  }
}

TEST(ReadProxyInfoEnvironment, LowerCaseVariableFirstRenderedToHostAndPort) {
  const std::tuple<const char*, const char*, Outputs, Outputs> cases[] = {
      {"http://user:secret@127.0.0.1:3128/path", nullptr, {}, {u"127.0.0.1", true, 3128}},
      {nullptr, "proxy.lan:8000", {}, {u"proxy.lan", true, 8000}},
      {"http://[::1]:3128", nullptr, {}, {u"::1", true, 3128}},
      {"http://proxy.lan", nullptr, {}, {u"proxy.lan", true, 1234}},  // no port: the port stays
      {"", "proxy.lan:8000", {u"x", true, 5}, {u"", false, 5}},       // an empty variable disables
      {nullptr, nullptr, {u"keep", true, 9}, {u"keep", true, 9}}};
  sys::set_proxy_setting_override(std::nullopt);
  for (const auto& [lowerValue, upperValue, start, expected] : cases) {
    SCOPED_TRACE(lowerValue ? lowerValue : "(unset)");
    ScopedEnv lower("http_proxy", lowerValue), upper("HTTP_PROXY", upperValue);
    EXPECT_EQ(read(start), expected);
  }
}
