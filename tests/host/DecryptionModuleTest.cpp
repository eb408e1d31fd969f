// What the host's decryption module promises beyond the seam: its root, the certificates under it,
// and the faults that it simulates.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <sys/wait.h>

#include <array>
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
  EXPECT_NE(output.find("done\n"), std::string::npos) << command;
  return output;
}

/// Of OpenSSL's allocations the one that fails, counted down to; 0 for none.
int g_failing = 0;
[[maybe_unused]] const int g_isCounting = CRYPTO_set_mem_functions(
    [](std::size_t size, const char*, int) {
      return g_failing > 0 && --g_failing == 0 ? nullptr : std::malloc(size);
    },
    [](void* memory, std::size_t size, const char*, int) {
      return g_failing > 0 && --g_failing == 0 ? nullptr : std::realloc(memory, size);
    },
    [](void* memory, const char*, int) { std::free(memory); });

/// Each test begins without a root.
class DecryptionModule : public testing::Test {
 protected:
  DecryptionModule() {
    setenv("ONDARO_HOST_LOG", "off", 0);
    std::filesystem::remove_all(m_state / "cdm");
  }

  int Generate() { return KeysOf(Open()).generateDeviceKeyAndCert(m_key, m_certificate); }
  /// As docs/host-backend.md tells to.
  void ExpectIssued() const {
    WriteFile(m_file, m_certificate);
    Shell("openssl verify -x509_strict -CAfile " + m_state / ROOT_CERTIFICATE + " " + m_file);
  }

  const TemporaryDirectory& m_state = StateDirectory();
  const TemporaryDirectory m_files;
  const std::string m_file = m_files / "file";
  std::string m_key;
  std::string m_certificate;
  std::string m_id;
};

TEST_F(DecryptionModule, IssuesCertificatesUnderItsRoot) {
  std::set<std::string> different;
  for (int device = 0; device < 2; ++device) {
    ASSERT_EQ(Generate() + SystemId(Open(), m_id), 0);
    ExpectIssued();
    const std::string show = "openssl x509 -noout -in " + m_file;
    const std::string text = Shell(show + " -subject -ext keyUsage,basicConstraints");
    const std::string serial = "serialNumber = " + m_id;
    for (const char* part :
         {serial.c_str(), "development only", "    Digital Signature\n", "CA:FALSE"}) {
      EXPECT_NE(text.find(part), std::string::npos) << text;
    }
    EXPECT_EQ(m_key.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0U);
    different.insert({m_key, Shell(show + " -serial")});
  }
  EXPECT_EQ(different.size(), 4U);
  EXPECT_EQ(std::filesystem::status(m_state / ROOT_KEY).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(DecryptionModule, RefusesWhatIsNoKeyAndNoDigest) {
  ASSERT_EQ(Generate(), 0);
  WriteFile(m_file, m_key);
  const std::string hash(32, 'h');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", hash},
      {m_certificate, hash},
      {Shell("openssl pkcs8 -topk8 -passout pass:password -in " + m_file), hash},
      {Shell("openssl genpkey -quiet -algorithm RSA"), hash},
      {m_key, ""},
      {m_key, std::string(65, 'h')},
  };
  ERR_clear_error();
  ERR_raise(ERR_LIB_USER, 42);  // the host's own
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string sign = "before";
    EXPECT_NE(KeysOf(Open()).ondaroSign(cases[i].first, cases[i].second, sign), 0) << i;
    EXPECT_EQ(sign, "before") << i;
  }
  EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), 42);
  EXPECT_EQ(ERR_get_error(), 0U) << "left in the error queue";
}

TEST_F(DecryptionModule, HasOneRootForAllProcessesAndThreads) {
  const auto tellId = [this](int process, int thread) {
    std::string id;
    SystemId(Open(), id);
    WriteFile(m_files / std::to_string(10 * process + thread), id);
  };
  std::vector<std::unique_ptr<Child>> children;
  for (int process = 0; process < 4; ++process) {
    children.push_back(std::make_unique<Child>([&] {
      std::thread one(tellId, process, 1);
      std::thread two(tellId, process, 2);
      one.join();
      two.join();
    }));
  }
  for (const auto& child : children) {
    EXPECT_EQ(child->Wait(), 0);
  }
  ASSERT_EQ(SystemId(Open(), m_id), 0);
  for (const auto& file : std::filesystem::directory_iterator(m_files.Path())) {
    EXPECT_EQ(ReadFile(file.path()), m_id);
  }
}

TEST_F(DecryptionModule, FailsOnADamagedRootAndLeavesItAlone) {
  ASSERT_EQ(Generate(), 0);
  const std::string rootKey = ReadFile(m_state / ROOT_KEY);
  const std::string rootCertificate = ReadFile(m_state / ROOT_CERTIFICATE);
  const std::vector<std::pair<std::string, std::string>> damages = {
      {"", rootCertificate}, {m_key, rootCertificate}, {rootKey, ""}, {rootKey, m_certificate}};
  const auto fails = [&] { return Generate() != 0 && SystemId(Open(), m_id) != 0; };
  for (const auto& [key, certificate] : damages) {
    WriteFile(m_state / ROOT_KEY, key);
    WriteFile(m_state / ROOT_CERTIFICATE, certificate);
    EXPECT_TRUE(fails());
    EXPECT_EQ(ReadFile(m_state / ROOT_CERTIFICATE), certificate);
  }
  WriteFile(m_state / ROOT_CERTIFICATE, rootCertificate);
  std::filesystem::remove(m_state / ROOT_KEY);
  EXPECT_TRUE(fails());
  WriteFile(m_state / ROOT_KEY, rootKey);
  std::filesystem::remove(m_state / ROOT_CERTIFICATE);
  EXPECT_EQ(Generate(), 0) << "a first process that ended in between";
  ExpectIssued();
}

// But for what OpenSSL makes once for all of a process, which it has here.
TEST_F(DecryptionModule, WorksOnWhereverItsFirstUseRanOutOfMemory) {
  ASSERT_EQ(RunInChild([&] { _exit(Generate()); }), 0);
  ASSERT_EQ(
      OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_LOAD_CONFIG, nullptr), 1);
  BIO_free(BIO_new(BIO_s_mem()));
  int failures = 0;
  for (int number = 1; number < 15'000; number += 41) {
    const int result = WEXITSTATUS(RunInChild([&] {
      g_failing = number;
      const bool hasFailed = Generate() != 0;
      g_failing = 0;
      _exit(Generate() == 0 && SystemId(Open(), m_id) == 0 ? hasFailed : 2);
    }));
    EXPECT_LT(result, 2) << "after allocation " << number;
    failures += result;
  }
  EXPECT_GT(failures, 10);
}

TEST_F(DecryptionModule, ServesTheLastDestructors) {
  EXPECT_EQ(RunInChild([this] {
              static struct AtExit {
                ~AtExit() {
                  std::string id;
                  _exit(SystemId(instance, id) | eme::IEME::destroy(instance.release()));
                }
                Instance instance;
              } atExit;
              atExit.instance = Open();
              SystemId(atExit.instance, m_id);  // from here on OpenSSL is in use
              std::exit(2);
            }),
            0);
}

/// What can be noticed of the module: of each operation "no", "empty" or "yes".
std::string Observe(const std::string& key) {
  const auto tell = [](bool isDone, const std::string& text) {
    return !isDone ? " no" : text.empty() ? " empty" : " yes";
  };
  std::string text = tell(eme::IEME::isKeySystemSupported(WIDEVINE) == 11, "supported");
  eme::IEME* const instance = Open().release();
  auto* const keys = dynamic_cast<IWVCDM*>(instance);
  text += tell(instance != nullptr, keys != nullptr ? "keys" : "");
  if (keys != nullptr) {
    std::string made[4];
    const bool isMade = keys->generateDeviceKeyAndCert(made[0], made[1]) == 0;
    text += std::string(tell(isMade, made[0])) + tell(isMade, made[1]);
    text += tell(keys->ondaroSign(key, std::string(32, 'h'), made[2]) == 0, made[2]);
    text += tell(instance->getStringProperty("getSystemId", " ", made[3], "") == 0, made[3]);
  }
  return text + (instance == nullptr ? "" : tell(eme::IEME::destroy(instance) == 0, "destroyed"));
}

TEST_F(DecryptionModule, SimulatesFaults) {
  ASSERT_EQ(Generate(), 0);
  // supported, instance with keys; key, certificate, signature, system identifier, destroyed
  const char* const sound = " yes yes yes yes yes yes yes";
  const std::vector<std::array<const char*, 3>> cases = {
      {"key-system", "unsupported", " no no"},
      {"create", "fail", " yes no"},
      {"create", "without-keys", " yes empty yes"},
      {"destroy", "fail", " yes yes yes yes yes yes no"},
      {"generate", "fail", " yes yes no no yes yes yes"},
      {"generate", "empty-key", " yes yes empty yes yes yes yes"},
      {"generate", "empty-cert", " yes yes yes empty yes yes yes"},
      {"sign", "fail", " yes yes yes yes no yes yes"},
      {"sign", "empty", " yes yes yes yes empty yes yes"},
      {"system-id", "fail", " yes yes yes yes yes no yes"},
      {"system-id", "empty", " yes yes yes yes yes empty yes"},
  };
  for (const auto& [name, value, expected] : cases) {
    const std::string setting = std::string("host/cdm/") + name;
    platform_settings_set_string(setting.c_str(), value);
    EXPECT_EQ(Observe(m_key), expected) << name << ' ' << value;
    platform_settings_set_string(setting.c_str(), "");
    EXPECT_EQ(Observe(m_key), sound) << "after " << name << ' ' << value;
  }
}

}  // namespace
