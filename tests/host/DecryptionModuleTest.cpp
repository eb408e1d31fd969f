// What the host's decryption module promises beyond the seam: its root, the certificates under it,
// and the faults that it simulates.
#include <gtest/gtest.h>
#include <openssl/err.h>

#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "HostSupport.h"
#include "platform/ContentDecryptionModule.h"
#include "platform/SettingsStore.h"

namespace {

using namespace ondaro::test;

constexpr char WIDEVINE[] = "com.widevine.alpha";
constexpr char ROOT_KEY[] = "cdm/development-root-key.pem";
constexpr char ROOT_CERTIFICATE[] = "cdm/development-root-cert.pem";

struct Close {
  void operator()(eme::IEME* instance) const { EXPECT_EQ(eme::IEME::destroy(instance), 0); }
};
using Instance = std::unique_ptr<eme::IEME, Close>;

Instance Open() {
  return Instance(eme::IEME::create(nullptr, WIDEVINE, false, eme::CDM_MODEL_ONDARO));
}

IWVCDM& KeysOf(const Instance& instance) { return dynamic_cast<IWVCDM&>(*instance); }

int SystemId(const Instance& instance, std::string& id) {
  return instance->getStringProperty("getSystemId", " ", id, "");
}

/// What a shell command prints, and that it succeeds.
std::string Shell(const std::string& command) {
  const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " && echo done").c_str(), "r"),
                                                   &pclose);
  std::string output(1 << 14, '\0');
  output.resize(fread(output.data(), 1, output.size(), pipe.get()));
  EXPECT_TRUE(output.size() >= 5 && output.substr(output.size() - 5) == "done\n") << command;
  return output;
}

/// Each test begins without a root.
class DecryptionModule : public testing::Test {
 protected:
  DecryptionModule() {
    setenv("ONDARO_HOST_LOG", "off", 0);
    std::filesystem::remove_all(m_state / "cdm");
  }

  std::string Save(const std::string& name, const std::string& text) const {
    WriteFile(m_files / name, text);
    return m_files / name;
  }
  /// As docs/host-backend.md tells to.
  void ExpectIssued(const std::string& certificate) const {
    Shell("openssl verify -x509_strict -CAfile " + m_state / ROOT_CERTIFICATE + " " +
          Save("cert.pem", certificate));
  }

  const TemporaryDirectory& m_state = StateDirectory();
  const TemporaryDirectory m_files;
};

TEST_F(DecryptionModule, IssuesCertificatesUnderItsRoot) {
  const Instance instance = Open();
  std::set<std::string> keys;
  std::set<std::string> serials;
  std::string id;
  ASSERT_EQ(SystemId(instance, id), 0);
  for (int device = 0; device < 2; ++device) {
    std::string key;
    std::string certificate;
    ASSERT_EQ(KeysOf(instance).generateDeviceKeyAndCert(key, certificate), 0);
    ExpectIssued(certificate);
    const std::string show = "openssl x509 -noout -in " + Save("cert.pem", certificate);
    const std::string text = Shell(show + " -subject -ext keyUsage,basicConstraints");
    EXPECT_NE(text.find("serialNumber = " + id), std::string::npos) << text;
    EXPECT_NE(text.find("development only"), std::string::npos) << text;
    EXPECT_NE(text.find("    Digital Signature\n"), std::string::npos) << text;
    EXPECT_NE(text.find("CA:FALSE"), std::string::npos) << text;
    EXPECT_EQ(key.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0U);
    keys.insert(key);
    serials.insert(Shell(show + " -serial"));
  }
  EXPECT_EQ(keys.size(), 2U);
  EXPECT_EQ(serials.size(), 2U);
  EXPECT_EQ(std::filesystem::status(m_state / ROOT_KEY).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(DecryptionModule, RefusesWhatIsNoKeyAndNoDigest) {
  const Instance instance = Open();
  std::string key;
  std::string certificate;
  ASSERT_EQ(KeysOf(instance).generateDeviceKeyAndCert(key, certificate), 0);
  const std::string file = Save("key.pem", key);
  const std::string hash(32, 'h');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", hash},
      {"garbage", hash},
      {certificate, hash},
      {Shell("openssl pkcs8 -topk8 -passout pass:password -in " + file), hash},
      {Shell("openssl genpkey -quiet -algorithm RSA"), hash},
      {key, ""},
      {key, std::string(65, 'h')},
  };
  ERR_clear_error();
  ERR_raise(ERR_LIB_USER, 42);  // the host's own
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string sign = "before";
    EXPECT_NE(KeysOf(instance).ondaroSign(cases[i].first, cases[i].second, sign), 0) << i;
    EXPECT_EQ(sign, "before") << i;
  }
  EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), 42);
  EXPECT_EQ(ERR_get_error(), 0U) << "left in the error queue";
}

TEST_F(DecryptionModule, HasOneRootForAllProcessesAndThreads) {
  constexpr int PROCESSES = 4;
  constexpr int THREADS = 3;
  std::vector<std::unique_ptr<Child>> children;
  for (int process = 0; process < PROCESSES; ++process) {
    children.push_back(std::make_unique<Child>([&, process] {
      std::vector<std::thread> threads;
      for (int thread = 0; thread < THREADS; ++thread) {
        threads.emplace_back([&, name = std::to_string(process) + "-" + std::to_string(thread)] {
          const Instance instance = Open();
          std::string key;
          std::string certificate;
          std::string id;
          if (KeysOf(instance).generateDeviceKeyAndCert(key, certificate) == 0 &&
              SystemId(instance, id) == 0) {
            Save(name, certificate + id);
          }
        });
      }
      for (std::thread& thread : threads) {
        thread.join();
      }
    }));
  }
  for (const auto& child : children) {
    EXPECT_EQ(child->Wait(), 0);
  }
  std::set<std::string> ids;
  int issued = 0;
  for (const auto& file : std::filesystem::directory_iterator(m_files.Path())) {
    const std::string text = ReadFile(file.path());
    ids.insert(text.substr(text.rfind('\n')));
    issued += 1;
    Shell("openssl verify -CAfile " + m_state / ROOT_CERTIFICATE + " " + file.path().string());
  }
  EXPECT_EQ(issued, PROCESSES * THREADS);
  EXPECT_EQ(ids.size(), 1U);
}

TEST_F(DecryptionModule, FailsOnADamagedRootAndLeavesItAlone) {
  std::string key;
  std::string certificate;
  ASSERT_EQ(KeysOf(Open()).generateDeviceKeyAndCert(key, certificate), 0);
  const std::string rootKey = ReadFile(m_state / ROOT_KEY);
  const std::string rootCertificate = ReadFile(m_state / ROOT_CERTIFICATE);
  const std::string gone = "\1";
  const auto put = [&](const char* name, const std::string& text) {
    std::filesystem::remove(m_state / name);
    if (text != gone) {
      WriteFile(m_state / name, text);
    }
  };
  const std::vector<std::pair<std::string, std::string>> damages = {
      {"", rootCertificate}, {key, rootCertificate}, {gone, rootCertificate},
      {rootKey, ""},         {rootKey, certificate},
  };
  for (std::size_t i = 0; i < damages.size(); ++i) {
    put(ROOT_KEY, damages[i].first);
    put(ROOT_CERTIFICATE, damages[i].second);
    std::string none;
    EXPECT_NE(KeysOf(Open()).generateDeviceKeyAndCert(none, none), 0) << i;
    EXPECT_NE(SystemId(Open(), none), 0) << i;
    EXPECT_EQ(none, "") << i;
    EXPECT_EQ(ReadFile(m_state / ROOT_CERTIFICATE), damages[i].second) << i;
  }
  put(ROOT_KEY, rootKey);
  put(ROOT_CERTIFICATE, gone);
  EXPECT_EQ(KeysOf(Open()).generateDeviceKeyAndCert(key, certificate), 0)
      << "a first process that ended in between";
  ExpectIssued(certificate);
}

TEST_F(DecryptionModule, ServesTheLastDestructors) {
  EXPECT_EQ(RunInChild([] {
              static struct AtExit {
                ~AtExit() {
                  std::string id;
                  const bool isRead = SystemId(instance, id) == 0;
                  _exit(isRead && eme::IEME::destroy(instance.release()) == 0 ? 0 : 1);
                }
                Instance instance;
              } atExit;
              atExit.instance = Open();
              std::exit(2);
            }),
            0);
}

TEST_F(DecryptionModule, SimulatesFaults) {
  const Instance instance = Open();
  std::string good;
  std::string ignored;
  ASSERT_EQ(KeysOf(instance).generateDeviceKeyAndCert(good, ignored), 0);

  // Each gives a status, and a text for a success that is as it should be.
  using Operation = std::function<int(std::string&)>;
  const Operation isSupported = [](std::string& result) {
    result = "supported";
    return eme::IEME::isKeySystemSupported(WIDEVINE) == 11 ? 0 : -1;
  };
  const Operation create = [](std::string& result) {
    const Instance created = Open();
    result = dynamic_cast<IWVCDM*>(created.get()) != nullptr ? "with keys" : "";
    return created != nullptr ? 0 : -1;
  };
  const Operation destroy = [](std::string& result) {
    result = "destroyed";
    return eme::IEME::destroy(Open().release());
  };
  const Operation key = [&](std::string& result) {
    std::string certificate;
    return KeysOf(instance).generateDeviceKeyAndCert(result, certificate);
  };
  const Operation certificate = [&](std::string& result) {
    std::string made;
    return KeysOf(instance).generateDeviceKeyAndCert(made, result);
  };
  const Operation sign = [&](std::string& result) {
    return KeysOf(instance).ondaroSign(good, std::string(32, 'h'), result);
  };
  const Operation systemId = [&](std::string& result) { return SystemId(instance, result); };

  struct Case {
    const char* key;
    const char* value;
    const Operation& operation;
    bool succeeds;
  };
  const std::vector<Case> cases = {
      {"key-system", "unsupported", isSupported, false},
      {"key-system", "unsupported", create, false},
      {"create", "fail", create, false},
      {"create", "without-keys", create, true},
      {"destroy", "fail", destroy, false},
      {"generate", "fail", key, false},
      {"generate", "empty-key", key, true},
      {"generate", "empty-cert", certificate, true},
      {"sign", "fail", sign, false},
      {"sign", "empty", sign, true},
      {"system-id", "fail", systemId, false},
      {"system-id", "empty", systemId, true},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(std::string(one.key) + " " + one.value);
    const std::string setting = std::string("host/cdm/") + one.key;
    std::string result;
    platform_settings_set_string(setting.c_str(), one.value);
    const int status = one.operation(result);
    platform_settings_set_string(setting.c_str(), "");
    EXPECT_EQ(status == 0, one.succeeds);
    EXPECT_TRUE(!one.succeeds || result.empty()) << result;
    EXPECT_EQ(one.operation(result), 0) << "the fault stayed";
    EXPECT_NE(result, "");
  }
}

}  // namespace
