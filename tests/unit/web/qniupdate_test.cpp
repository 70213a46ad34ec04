// The web components' rules no server shows: the port that follows the service, a URL filling the
// target in one step, a raising run, the progress text, the cancel flag and Content-Length.
// Each answer of a server is a row of the integration suite's updater table.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "harness/TempDir.h"
#include "qninet/rtl/GuiScripted.h"
#include "qninet/web/QNInStat.h"
#include "qninet/web/WebSource.h"
#include "qninet/web/qniupdate.h"

namespace fs = std::filesystem;
using namespace qninet;

namespace {

// A component whose run reports the progress the test gives it; before the step of 1 byte the
// user presses the status form's Cancel button.
class ProgressProbe : public TQNCustomWebComponent {
public:
  using TQNCustomWebComponent::TQNCustomWebComponent;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Steps;
  std::vector<bool> Aborts;
  std::vector<String> Texts;

protected:
  void InternalExecute() override {
    for (auto [cur, max] : Steps) {
      bool abort = false;
      if (cur == 1) StatusForm()->btnCancel->Click();
      UpdateProgress(cur, max, abort);
      Aborts.push_back(abort);
      Texts.push_back(StatusForm()->lblStatus->Caption());
    }
  }
};

std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

}  // namespace

TEST(WebComponentRules, ServiceSetsTheDefaultPort) {
  TQNWebUpdater u(nullptr);
  const std::tuple<TQNIService, std::uint16_t, std::uint16_t> cases[] = {
      {isHTTPS, 80, 443}, {isHTTPS, 8443, 8443}, {isNetwork, 8443, 8443}, {isFTP, 8443, 21}};
  for (const auto& [service, before, after] : cases) {
    u.SetPort(before);
    u.SetService(service);
    EXPECT_EQ(u.Port(), after) << int(service) << " " << before;
  }
  // A value the property's type cannot hold is refused, not wrapped (70000 would be 4464). (A
  // stored port kept through loading: tests/program/form_test.cpp.)
  EXPECT_THROW(SetPropValue(u, "Port", Variant(Int64{70000})), EConvertError);
  EXPECT_EQ(u.Port(), 21);
}

TEST(WebComponentRules, UrlFillsTheTargetInOneStepOrRaisesAndKeepsIt) {
  const struct {
    const char* Url;
    TQNIService Service;
    const char16_t *Host, *User, *Password, *Remote;
    std::uint16_t Port;
  } cases[] = {
      {"http://example.org/a%20b/c.bin?v=1", isHTTP, u"example.org", u"", u"", u"/a%20b/c.bin?v=1", 80},
      {"https://[::1]:8443/x", isHTTPS, u"::1", u"", u"", u"/x", 8443},
      {"ftp://joe:p%40ss@127.0.0.1:2121/pub/my%20file.bin", isFTP, u"127.0.0.1", u"joe", u"p@ss",
       u"/pub/my file.bin", 2121},
      {"file:///srv/share/tool%201.bin", isNetwork, u"kept", u"", u"", u"/srv/share/tool 1.bin", 99}};
  for (const auto& c : cases) {
    TQNWebUpdater u(nullptr);
    u.SetHost(u"kept");
    u.SetPort(99);
    u.SetURL(FromUtf8(c.Url));
    EXPECT_EQ(
        std::tuple(u.Service(), u.Host(), u.Port(), u.User(), u.Password(), u.RemoteFileName()),
        std::tuple(c.Service, String(c.Host), c.Port, String(c.User), String(c.Password), String(c.Remote)))
        << c.Url;
  }
  for (const char* bad : {"gopher://host/x", "http://127.0.0.1:99999/x", "not a url", "http://"}) {
    TQNWebUpdater u(nullptr);
    u.SetRemoteFileName(u"/kept");
    EXPECT_THROW(u.SetURL(FromUtf8(bad)), EConvertError) << bad;
    EXPECT_EQ(u.Service(), isHTTP);
    EXPECT_EQ(u.RemoteFileName(), u"/kept");
  }
}

// A run that raises closes what it opened and frees the status form; the message names the
// folder it tried, not a file name it never used; OnAfterExecute is not called.
TEST(WebComponentRules, ALocalFileThatCannotBeCreatedRaisesAndClosesTheRun) {
  harness::TempDir share{"qninet-share"};
  gui::TScriptedGui gui;
  TQNWebUpdater u(nullptr);
  u.SetService(isNetwork);
  u.SetRemoteFileName(FromUtf8(share.Write("s.bin", "data").string()));
  u.SetLocalFileName(FromUtf8((share.Path() / "no-such-folder" / "s.bin").string()));
  u.StatusDialog()->SetEnabled(true);
  bool after = false;
  u.SetOnAfterExecute([&](TObject*) { after = true; });
  const std::size_t before = open_descriptors();
  try {
    u.Execute();
    ADD_FAILURE() << "no exception";
  } catch (const EFCreateError& e) {
    EXPECT_NE(std::string(e.what()).find("in \"" + (share.Path() / "no-such-folder").string() + "/\""),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(u.Status(), isFailed);
  EXPECT_FALSE(after);
  EXPECT_TRUE(gui.ModelessForms().empty());
  EXPECT_FALSE(gui.ShownForms().empty());
  EXPECT_EQ(open_descriptors(), before);
}

// Without a total the status form shows bytes only (a size past 32 bits stays whole); the
// progress handler has the last word over the form's Cancel button.
TEST(WebComponentRules, ProgressTextAndTheCancelFlag) {
  gui::TScriptedGui gui;
  ProgressProbe c(nullptr);
  c.StatusDialog()->SetEnabled(true);
  c.Steps = {{5, 0}, {7, kQNIUnknownSize}, {6000000000ull, 12000000000ull}, {1, 10}, {2, 10}};
  c.SetOnProgress([](TObject*, std::uint64_t cur, std::uint64_t, bool& abort) {
    if (cur == 2) abort = false;
  });
  EXPECT_TRUE(c.Execute());
  EXPECT_EQ(c.Texts,
            (std::vector<String>{u"Downloaded 5 bytes", u"Downloaded 7 bytes",
                                 u"Downloaded 6000000000 of 12000000000 bytes (50%)",
                                 u"Downloaded 1 of 10 bytes (10%)", u"Downloaded 2 of 10 bytes (20%)"}));
  EXPECT_EQ(c.Aborts, (std::vector<bool>{false, false, false, true, false}));
}

// A length that is no number, or one past 64 bits, is the unknown size, read to the close.
TEST(ContentLength, DecimalAllOnesOrOverflow) {
  EXPECT_EQ(parse_content_length(u" 5000000000 "), 5000000000u);
  for (const char16_t* bad : {u"12a", u"-1", u"", u"99999999999999999999999"})
    EXPECT_EQ(parse_content_length(bad), kQNIUnknownSize) << ToUtf8(bad);
}
