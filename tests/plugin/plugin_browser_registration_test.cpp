// The browsers' native-messaging registration as the plug-in drives it, through the real
// IPC path and the registry of the prefix: the check that ends a storage create or open
// (status 21 for another product's registration, with the storage open and usable; the
// keys written when missing) and request 3101 (no argument, no session; 1 when it cannot
// register).
#include "tests/support/plugin_fixture.h"

#include "service/ipc_ids.h"

namespace {

using namespace Qn::Varn;
using TestSupport::kChromeKey;
using TestSupport::kFirefoxKey;
using TestSupport::PerUserKeyState;
using TestSupport::Value;

constexpr char kPassword[] = "correct horse";
const std::wstring kOtherProductManifest = L"C:\\Other Vendor\\app.tarn-firefox.json";

std::string Line(const char* marker, const char* function, const std::string& message) {
  return std::string(marker) + ": Qn::Varn::NativeMessagingRegistrationHandler::" + function +
         ": " + message;
}

class PluginBrowserRegistration : public PluginFixture {
 protected:
  void SetUp() override {
    StartPlugin();
    client_ = NewClient(L"BrowserClient");
    ASSERT_TRUE(client_->CreateSession("browser"));
  }

  uint32_t Create() {
    return client_->Request(Ipc::RequestId::kCreateStorage,
                            {{"1", "browser"}, {"2", 1000}, {"3", client_->Encode(kPassword)}});
  }
  uint32_t Open() {
    return client_->Request(Ipc::RequestId::kOpenStorage,
                            {{"1", "browser"}, {"2", client_->Encode(kPassword)}});
  }
  uint32_t Simple(Ipc::Id id) { return client_->Request(id, {{"1", "browser"}}); }
  std::vector<std::string> CheckLines() const {
    return log_.LinesWith("NativeMessagingRegistrationHandler::");
  }

  std::unique_ptr<TestSupport::PluginClient> client_;
};

TEST_F(PluginBrowserRegistration, FirstCreateWritesTheThreeKeys) {
  browserKeys_.Clear();
  ASSERT_EQ(Create(), 0u);
  TestSupport::ExpectProductRegistration(ExeDirectory());
  EXPECT_EQ(CheckLines(),
            (std::vector<std::string>{Line("D", "CheckRegistration",
                                           "Did not find registration key '" +
                                               Qn::Utf16ToUtf8(kFirefoxKey) +
                                               "' at all, so doing registation.")}));
  // Registered now: the next open finds nothing to do.
  ASSERT_EQ(Simple(Ipc::RequestId::kCloseStorage), 0u);
  EXPECT_EQ(Open(), 0u);
  EXPECT_EQ(CheckLines().size(), 1u);
}

TEST_F(PluginBrowserRegistration, AnotherProductsRegistrationAnswers21WithTheStorageOpen) {
  TestSupport::WriteKeyState(HKEY_CURRENT_USER, TestSupport::kDefaultView, kFirefoxKey,
                             Value(kOtherProductManifest));
  EXPECT_EQ(Create(), 21u);
  EXPECT_EQ(CheckLines(), (std::vector<std::string>{Line(
                              "D", "CheckRegistration",
                              "Native messaging host registration currently points to other "
                              "product")}));
  // The storage is open and serves requests.
  EXPECT_EQ(Simple(Ipc::RequestId::kIsLocked), 7u);
  EXPECT_EQ(Simple(Ipc::RequestId::kIsValidStorage), 0u);
  EXPECT_EQ(Simple(Ipc::RequestId::kSetNotifyCallback), 0u);
  // The other product's key is left as it is, and so is the answer of a later open.
  EXPECT_EQ(PerUserKeyState(kFirefoxKey), Value(kOtherProductManifest));
  ASSERT_EQ(Simple(Ipc::RequestId::kCloseStorage), 0u);
  EXPECT_EQ(Open(), 21u);
  EXPECT_EQ(Simple(Ipc::RequestId::kIsLocked), 7u);

  // Registering the product takes the keys back; then the storage opens with 0.
  EXPECT_EQ(client_->Request(Ipc::RequestId::kRegisterProduct, nullptr), 0u);
  TestSupport::ExpectProductRegistration(ExeDirectory());
  ASSERT_EQ(Simple(Ipc::RequestId::kCloseStorage), 0u);
  EXPECT_EQ(Open(), 0u);
}

TEST_F(PluginBrowserRegistration, RegisterProductNeedsNoSessionAndNoArgument) {
  browserKeys_.Clear();
  TestSupport::WriteKeyState(HKEY_CURRENT_USER, TestSupport::kDefaultView, kChromeKey,
                             Value(L"C:\\Other Vendor\\chrome.json"));
  auto stranger = NewClient(L"NoSession");
  EXPECT_EQ(stranger->Request(Ipc::RequestId::kRegisterProduct, nullptr), 0u);
  TestSupport::ExpectProductRegistration(ExeDirectory());
  EXPECT_TRUE(CheckLines().empty());
}

TEST_F(PluginBrowserRegistration, RegisterProductAnswers1WithoutAnInstallationPath) {
  // The client admission reads the same value, so the request goes to the dispatcher
  // directly, as the server would pass it on.
  HKEY ambrel = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (namespaceKey_.path() + L"\\Ambrel").c_str(), 0,
                          KEY_SET_VALUE | KEY_WOW64_32KEY, &ambrel),
            ERROR_SUCCESS);
  RegDeleteValueW(ambrel, L"InstallPath");
  RegCloseKey(ambrel);
  browserKeys_.Clear();

  std::string response;
  EXPECT_EQ(plugin_->Dispatch(QnVarnApiError_Success, Ipc::RequestId::kRegisterProduct,
                              L"BrowserClient", nullptr, response),
            QnVarnApiError_Failure);
  EXPECT_TRUE(response.empty());
  EXPECT_EQ(CheckLines(),
            (std::vector<std::string>{
                Line(".W", "GetInstallPath", "Failed to read installation path, error=1"),
                Line(".W", "RegisterProduct",
                     "Failed to get installation path, cannot set registry values"),
            }));
  EXPECT_EQ(PerUserKeyState(kFirefoxKey), TestSupport::Absent());
  EXPECT_EQ(PerUserKeyState(kChromeKey), TestSupport::Absent());
}

}  // namespace
