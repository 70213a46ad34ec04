// The proxy settings object and the reading of the user's proxy setting, rule by rule, with
// the setting injected into the settings layer.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "qninet/core/qniutil.h"
#include "qninet/platform/Settings.h"
#include "qninet/rtl/Strings.h"
#include "qninet/socket/QNInBase.h"

using namespace qninet;
using platform::ProxySetting;

namespace {

/// Injects a setting for the test's lifetime.
class InjectedSetting {
public:
  explicit InjectedSetting(std::optional<String> server, std::optional<bool> enabled) {
    platform::set_proxy_setting_override(ProxySetting{std::move(server), enabled});
  }
  ~InjectedSetting() { platform::set_proxy_setting_override(std::nullopt); }
};

/// Sets or clears an environment variable for the test's lifetime, and clears the override.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const char* value) : FName(name) {
    if (const char* old = std::getenv(name)) FOld = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (FOld)
      ::setenv(FName, FOld->c_str(), 1);
    else
      ::unsetenv(FName);
  }

private:
  const char* FName;
  std::optional<std::string> FOld;
};

struct Outputs {
  String Server = u"prev.example";
  bool Use = false;
  Integer Port = 1234;
};

Outputs read_with(std::optional<String> server, std::optional<bool> enabled, Outputs start = {}) {
  InjectedSetting setting(std::move(server), enabled);
  ReadProxyInfo(start.Server, start.Use, start.Port);
  return start;
}

}  // namespace

TEST(InetProxyAssign, CopiesAllFiveIncludingAnEmptyServer) {
  TQNInetProxy a, b;
  a.SetUseProxy(true);
  a.SetServer(u"");
  a.SetUser(u"joe");
  a.SetPassword(u"pw");
  a.SetPort(8080);
  b.SetServer(u"old.example");
  b.Assign(&a);
  EXPECT_TRUE(b.UseProxy());
  EXPECT_EQ(b.Server(), u"");
  EXPECT_EQ(b.User(), u"joe");
  EXPECT_EQ(b.Password(), u"pw");
  EXPECT_EQ(b.Port(), 8080);
}

TEST(InetProxyAssign, RefusesAnotherClass) {
  TQNInetProxy p;
  TStringList list;
  try {
    p.Assign(&list);
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"Cannot assign a TStringList to a TQNInetProxy");
  }
}

TEST(ReadProxyInfoRules, NoSettingLeavesEverything) {
  const Outputs o = read_with(std::nullopt, std::nullopt, {u"keep", true, 99});
  EXPECT_EQ(o.Server, u"keep");
  EXPECT_TRUE(o.Use);
  EXPECT_EQ(o.Port, 99);
}

TEST(ReadProxyInfoRules, PlainHostAndPort) {
  const Outputs o = read_with(u"proxy.lan:3128", true);
  EXPECT_EQ(o.Server, u"proxy.lan");
  EXPECT_TRUE(o.Use);
  EXPECT_EQ(o.Port, 3128);
}

TEST(ReadProxyInfoRules, DisabledKeepsTheRawTextUnsplit) {
  const Outputs o = read_with(u"http=p.lan:8080;ftp=f.lan:21", false, {u"x", true, 7});
  EXPECT_EQ(o.Server, u"http=p.lan:8080;ftp=f.lan:21");
  EXPECT_FALSE(o.Use);
  EXPECT_EQ(o.Port, 7);
}

TEST(ReadProxyInfoRules, EnabledWithoutColonKeepsThePort) {
  const Outputs o = read_with(u"proxy.lan", true);
  EXPECT_EQ(o.Server, u"proxy.lan");
  EXPECT_EQ(o.Port, 1234);
}

TEST(ReadProxyInfoRules, PerProtocolListGivesTheHttpEntry) {
  const Outputs o = read_with(u"ftp=f.lan:21;http=p.lan:8080;https=s.lan:443", true);
  EXPECT_EQ(o.Server, u"p.lan");
  EXPECT_EQ(o.Port, 8080);
}

TEST(ReadProxyInfoRules, PerProtocolListWithoutHttpIsNotSplitAtSemicolon) {
  const Outputs o = read_with(u"ftp=f.lan:21;https=s.lan:443", true);
  EXPECT_EQ(o.Server, u"ftp=f.lan");
  EXPECT_EQ(o.Port, 0);
}

TEST(ReadProxyInfoRules, PortThatIsNoNumberReadsZero) {
  const Outputs o = read_with(u"proxy.lan:http", true);
  EXPECT_EQ(o.Server, u"proxy.lan");
  EXPECT_EQ(o.Port, 0);
}

TEST(ReadProxyInfoRules, EmptyServerIsNotSplit) {
  const Outputs o = read_with(u"", true, {u"x", false, 5});
  EXPECT_EQ(o.Server, u"");
  EXPECT_TRUE(o.Use);
  EXPECT_EQ(o.Port, 5);
}

TEST(ReadProxyInfoRules, MissingFlagKeepsThePreviousOne) {
  // the previous flag (true) decides that the new text is split
  const Outputs o = read_with(u"p.lan:81", std::nullopt, {u"x", true, 5});
  EXPECT_EQ(o.Server, u"p.lan");
  EXPECT_TRUE(o.Use);
  EXPECT_EQ(o.Port, 81);
  const Outputs off = read_with(u"p.lan:81", std::nullopt, {u"x", false, 5});
  EXPECT_EQ(off.Server, u"p.lan:81");
  EXPECT_EQ(off.Port, 5);
}

TEST(ReadProxyInfoRules, ServerTextStopsAtItsFirstZeroUnit) {
  const Outputs o = read_with(String(u"p.lan\0:99", 9), false);
  EXPECT_EQ(o.Server, u"p.lan");
}

TEST(ReadProxyInfoRules, OverlongServerTextIsNotRead) {
  const Outputs o = read_with(String(300, u'a') + u":80", true, {u"keep", false, 5});
  EXPECT_EQ(o.Server, u"keep");
  EXPECT_TRUE(o.Use);  // the flag was read; "keep" has no colon, so the port stays
  EXPECT_EQ(o.Port, 5);
}

TEST(ReadProxyInfoEnvironment, HttpProxyUrlIsRenderedToHostAndPort) {
  platform::set_proxy_setting_override(std::nullopt);
  ScopedEnv lower("http_proxy", "http://user:secret@127.0.0.1:3128/path");
  Outputs o;
  ReadProxyInfo(o.Server, o.Use, o.Port);
  EXPECT_EQ(o.Server, u"127.0.0.1");
  EXPECT_TRUE(o.Use);
  EXPECT_EQ(o.Port, 3128);
}

TEST(ReadProxyInfoEnvironment, UpperCaseVariableWhenLowerIsUnset) {
  ScopedEnv lower("http_proxy", nullptr);
  ScopedEnv upper("HTTP_PROXY", "proxy.lan:8000");
  Outputs o;
  ReadProxyInfo(o.Server, o.Use, o.Port);
  EXPECT_EQ(o.Server, u"proxy.lan");
  EXPECT_EQ(o.Port, 8000);
}

TEST(ReadProxyInfoEnvironment, EmptyVariableDisables) {
  ScopedEnv lower("http_proxy", "");
  Outputs o{u"x", true, 5};
  ReadProxyInfo(o.Server, o.Use, o.Port);
  EXPECT_FALSE(o.Use);
  EXPECT_EQ(o.Server, u"");
  EXPECT_EQ(o.Port, 5);
}

TEST(ReadProxyInfoEnvironment, NoVariableLeavesEverything) {
  ScopedEnv lower("http_proxy", nullptr);
  ScopedEnv upper("HTTP_PROXY", nullptr);
  Outputs o{u"keep", true, 9};
  ReadProxyInfo(o.Server, o.Use, o.Port);
  EXPECT_EQ(o.Server, u"keep");
  EXPECT_TRUE(o.Use);
  EXPECT_EQ(o.Port, 9);
}

TEST(InetProxyFill, FillsServerFlagAndPortNeverCredentials) {
  TQNInetProxy p;
  p.SetUser(u"joe");
  p.SetPassword(u"pw");
  {
    InjectedSetting setting(u"http=p.lan:8080;ftp=f:21", true);
    p.FillProxyInfo();
  }
  EXPECT_EQ(p.Server(), u"p.lan");
  EXPECT_TRUE(p.UseProxy());
  EXPECT_EQ(p.Port(), 8080);
  EXPECT_EQ(p.User(), u"joe");
  EXPECT_EQ(p.Password(), u"pw");
}

TEST(InetProxyFill, NoSystemSettingLeavesTheFields) {
  TQNInetProxy p;
  p.SetServer(u"mine");
  p.SetPort(81);
  p.SetUseProxy(true);
  InjectedSetting setting(std::nullopt, std::nullopt);
  p.FillProxyInfo();
  EXPECT_EQ(p.Server(), u"mine");
  EXPECT_EQ(p.Port(), 81);
  EXPECT_TRUE(p.UseProxy());
}
