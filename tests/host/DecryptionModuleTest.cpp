#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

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
constexpr char ROOT_DIRECTORY[] = "cdm";
constexpr char ROOT_KEY[] = "cdm/development-root-key.pem";
constexpr char ROOT_CERTIFICATE[] = "cdm/development-root-cert.pem";

template <auto Free>
struct Releaser {
  template <typename Object>
  void operator()(Object* object) const {
    Free(object);
  }
};
using Bio = std::unique_ptr<BIO, Releaser<BIO_free>>;
using Key = std::unique_ptr<EVP_PKEY, Releaser<EVP_PKEY_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Releaser<EVP_PKEY_CTX_free>>;
using Certificate = std::unique_ptr<X509, Releaser<X509_free>>;
using Store = std::unique_ptr<X509_STORE, Releaser<X509_STORE_free>>;
using StoreContext = std::unique_ptr<X509_STORE_CTX, Releaser<X509_STORE_CTX_free>>;

class Listener : public eme::IEventListener {
 public:
  void onMessage(const std::string&, const eme::MessageType&, const std::string&) override {}
  void onKeyStatusesChange(const std::string&) override {}
  void onRemoveComplete(const std::string&) override {}
};

struct Close {
  void operator()(eme::IEME* instance) const { EXPECT_EQ(eme::IEME::destroy(instance), 0); }
};
using Instance = std::unique_ptr<eme::IEME, Close>;

Listener g_listener;

Instance Open() {
  return Instance(eme::IEME::create(&g_listener, WIDEVINE, false, eme::CDM_MODEL_ONDARO));
}

struct Device {
  std::string key;
  std::string cert;
};

int Generate(const Instance& instance, Device& device) {
  return dynamic_cast<IWVCDM&>(*instance).generateDeviceKeyAndCert(device.key, device.cert);
}

int SignHash(const Instance& instance, const std::string& key, const std::string& hash,
             std::string& sign) {
  return dynamic_cast<IWVCDM&>(*instance).ondaroSign(key, hash, sign);
}

int SystemId(const Instance& instance, std::string& id) {
  return instance->getStringProperty("getSystemId", " ", id, "");
}

Certificate ReadCertificate(const std::string& pem) {
  const Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return Certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

/// What `openssl verify -x509_strict -purpose any -CAfile root certificate` says.
bool IsIssuedBy(X509* root, X509* certificate) {
  const Store store(X509_STORE_new());
  X509_STORE_add_cert(store.get(), root);
  X509_STORE_set_flags(store.get(), X509_V_FLAG_X509_STRICT | X509_V_FLAG_CHECK_SS_SIGNATURE);
  const StoreContext context(X509_STORE_CTX_new());
  X509_STORE_CTX_init(context.get(), store.get(), certificate, nullptr);
  return X509_verify_cert(context.get()) == 1;
}

bool Verifies(X509* certificate, const std::string& hash, const std::string& sign) {
  const KeyContext context(
      EVP_PKEY_CTX_new_from_pkey(nullptr, X509_get0_pubkey(certificate), nullptr));
  EVP_PKEY_verify_init(context.get());
  return EVP_PKEY_verify(context.get(), reinterpret_cast<const unsigned char*>(sign.data()),
                         sign.size(), reinterpret_cast<const unsigned char*>(hash.data()),
                         hash.size()) == 1;
}

std::string KeyPem(const Key& key, const EVP_CIPHER* cipher = nullptr) {
  const Bio bio(BIO_new(BIO_s_mem()));
  char password[] = "password";
  EXPECT_EQ(
      PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), cipher, password, 8, nullptr, nullptr),
      1);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return {data, static_cast<std::size_t>(size)};
}

/// Each test begins without a root.
class DecryptionModule : public testing::Test {
 protected:
  DecryptionModule() {
    setenv("ONDARO_HOST_LOG", "off", 0);
    RemoveRoot();
  }

  void RemoveRoot() const { std::filesystem::remove_all(m_state / ROOT_DIRECTORY); }
  Certificate Root() const { return ReadCertificate(ReadFile(m_state / ROOT_CERTIFICATE)); }

  const TemporaryDirectory& m_state = StateDirectory();
};

TEST_F(DecryptionModule, SupportsOneKeySystem) {
  EXPECT_EQ(eme::IEME::isKeySystemSupported(WIDEVINE), 11);
  for (const char* other : {"", "com.widevine", "com.widevine.alpha.x", "org.w3.clearkey"}) {
    EXPECT_NE(eme::IEME::isKeySystemSupported(other), 11) << other;
    EXPECT_EQ(eme::IEME::create(&g_listener, other, false, eme::CDM_MODEL_ONDARO), nullptr);
  }
  EXPECT_NE(eme::IEME::destroy(nullptr), 0);
  g_listener.onHostNetwork("session");
}

TEST_F(DecryptionModule, IssuesCertificatesUnderItsRoot) {
  const Instance instance = Open();
  Device first;
  Device second;
  ASSERT_EQ(Generate(instance, first), 0);
  ASSERT_EQ(Generate(Open(), second), 0);
  EXPECT_EQ(first.key.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0U);
  EXPECT_NE(first.key, second.key);

  const Certificate root = Root();
  const Certificate certificate = ReadCertificate(first.cert);
  const Certificate other = ReadCertificate(second.cert);
  ASSERT_TRUE(root && certificate && other);
  EXPECT_TRUE(IsIssuedBy(root.get(), certificate.get()));
  EXPECT_TRUE(IsIssuedBy(root.get(), other.get()));
  EXPECT_NE(X509_check_ca(root.get()), 0);
  EXPECT_EQ(X509_check_ca(certificate.get()), 0);
  EXPECT_EQ(X509_get_key_usage(certificate.get()),
            static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE));
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(certificate.get()),
                             X509_get0_serialNumber(other.get())),
            0);

  std::string id;
  ASSERT_EQ(SystemId(instance, id), 0);
  EXPECT_NE(instance->getStringProperty("getSystemId", "", id, ""), 0);
  EXPECT_NE(instance->getStringProperty("version", " ", id, ""), 0);
  char subject[256];
  X509_NAME_oneline(X509_get_subject_name(certificate.get()), subject, sizeof subject);
  EXPECT_NE(std::string(subject).find(id), std::string::npos);
  EXPECT_NE(std::string(subject).find("development only"), std::string::npos);

  struct stat status {};
  ASSERT_EQ(stat((m_state / ROOT_KEY).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600U);
}

TEST_F(DecryptionModule, SignsADigest) {
  const Instance instance = Open();
  Device device;
  ASSERT_EQ(Generate(instance, device), 0);
  const Certificate certificate = ReadCertificate(device.cert);
  for (const std::size_t size : {1U, 20U, 32U, 48U, 64U}) {
    std::string hash(size, '\0');
    std::string sign;
    ASSERT_EQ(SignHash(instance, device.key, hash, sign), 0) << size;
    EXPECT_TRUE(Verifies(certificate.get(), hash, sign)) << size;
    hash[0] = '\1';
    EXPECT_FALSE(Verifies(certificate.get(), hash, sign)) << size;
  }
}

TEST_F(DecryptionModule, RefusesWhatIsNoKeyAndNoDigest) {
  const Instance instance = Open();
  Device device;
  ASSERT_EQ(Generate(instance, device), 0);
  const Key key([&] {
    const Bio bio(BIO_new_mem_buf(device.key.data(), static_cast<int>(device.key.size())));
    return PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  }());
  const std::string hash(32, 'h');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", hash},
      {"garbage", hash},
      {device.cert, hash},
      {KeyPem(key, EVP_aes_128_cbc()), hash},
      {KeyPem(Key(EVP_RSA_gen(2048))), hash},
      {device.key, ""},
      {device.key, std::string(65, 'h')},
  };
  ERR_clear_error();
  ERR_raise(ERR_LIB_USER, 42);  // the host's own
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string sign = "before";
    EXPECT_NE(SignHash(instance, cases[i].first, cases[i].second, sign), 0) << i;
    EXPECT_EQ(sign, "before") << i;
  }
  EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), 42);
  EXPECT_EQ(ERR_get_error(), 0U) << "left in the error queue";
}

TEST_F(DecryptionModule, HasOneRootForAllProcessesAndThreads) {
  constexpr int PROCESSES = 4;
  constexpr int THREADS = 3;
  const TemporaryDirectory results;
  {
    std::vector<std::unique_ptr<Child>> children;
    for (int process = 0; process < PROCESSES; ++process) {
      children.push_back(std::make_unique<Child>([&, process] {
        std::vector<std::thread> threads;
        for (int thread = 0; thread < THREADS; ++thread) {
          threads.emplace_back([&, thread] {
            const Instance instance = Open();
            Device device;
            std::string id;
            if (Generate(instance, device) == 0 && SystemId(instance, id) == 0) {
              WriteFile(results / (std::to_string(process) + "-" + std::to_string(thread)),
                        id + "\n" + device.cert);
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
  }
  const Certificate root = Root();
  ASSERT_TRUE(root);
  std::set<std::string> ids;
  int issued = 0;
  for (const auto& file : std::filesystem::directory_iterator(results.Path())) {
    const std::string text = ReadFile(file.path());
    const std::size_t line = text.find('\n');
    ids.insert(text.substr(0, line));
    const Certificate certificate = ReadCertificate(text.substr(line + 1));
    issued += certificate && IsIssuedBy(root.get(), certificate.get()) ? 1 : 0;
  }
  EXPECT_EQ(issued, PROCESSES * THREADS);
  EXPECT_EQ(ids.size(), 1U);
}

TEST_F(DecryptionModule, FailsOnADamagedRootAndLeavesItAlone) {
  Device device;
  ASSERT_EQ(Generate(Open(), device), 0);
  const std::string rootKey = ReadFile(m_state / ROOT_KEY);
  const std::string rootCertificate = ReadFile(m_state / ROOT_CERTIFICATE);
  const std::string gone = "\1";
  const std::vector<std::pair<std::string, std::string>> damages = {
      {"", rootCertificate}, {device.key, rootCertificate}, {gone, rootCertificate},
      {rootKey, ""},         {rootKey, device.cert},
  };
  const auto put = [&](const char* name, const std::string& text) {
    std::filesystem::remove(m_state / name);
    if (text != gone) {
      WriteFile(m_state / name, text);
    }
  };
  for (std::size_t i = 0; i < damages.size(); ++i) {
    put(ROOT_KEY, damages[i].first);
    put(ROOT_CERTIFICATE, damages[i].second);
    Device none;
    std::string id;
    EXPECT_NE(Generate(Open(), none), 0) << i;
    EXPECT_NE(SystemId(Open(), id), 0) << i;
    EXPECT_EQ(none.key + none.cert + id, "") << i;
    EXPECT_EQ(ReadFile(m_state / ROOT_CERTIFICATE), damages[i].second) << i;
  }
  put(ROOT_KEY, rootKey);
  put(ROOT_CERTIFICATE, gone);
  EXPECT_EQ(Generate(Open(), device), 0) << "a first process that ended in between";
  EXPECT_TRUE(IsIssuedBy(Root().get(), ReadCertificate(device.cert).get()));
}

TEST_F(DecryptionModule, ServesTheLastDestructors) {
  EXPECT_EQ(RunInChild([] {
              static struct AtExit {
                ~AtExit() {
                  Device device;
                  const bool generated = Generate(instance, device) == 0;
                  _exit(generated && eme::IEME::destroy(instance.release()) == 0 ? 0 : 1);
                }
                Instance instance;
              } atExit;
              atExit.instance = Open();
              Device device;
              Generate(atExit.instance, device);
              std::exit(2);
            }),
            0);
}

/// A fault that is simulated for as long as the object lives.
class Fault {
 public:
  Fault(const char* key, const char* value) : m_key(key) {
    EXPECT_EQ(platform_settings_set_string(key, value), 0);
  }
  ~Fault() { platform_settings_set_string(m_key, ""); }
  Fault(const Fault&) = delete;
  Fault& operator=(const Fault&) = delete;

 private:
  const char* m_key;
};

TEST_F(DecryptionModule, SimulatesFaultsOfInstances) {
  {
    const Fault fault("host/cdm/key-system", "unsupported");
    EXPECT_NE(eme::IEME::isKeySystemSupported(WIDEVINE), 11);
    EXPECT_EQ(Open(), nullptr);
  }
  {
    const Fault fault("host/cdm/create", "fail");
    EXPECT_EQ(eme::IEME::isKeySystemSupported(WIDEVINE), 11);
    EXPECT_EQ(Open(), nullptr);
  }
  {
    const Fault fault("host/cdm/create", "without-keys");
    const Instance instance = Open();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(dynamic_cast<IWVCDM*>(instance.get()), nullptr);
    std::string id;
    EXPECT_EQ(SystemId(instance, id), 0);
  }
  {
    const Fault fault("host/cdm/destroy", "fail");
    EXPECT_NE(eme::IEME::destroy(Open().release()), 0);
  }
  EXPECT_NE(Open(), nullptr);
}

TEST_F(DecryptionModule, SimulatesFaultsOfOperations) {
  const Instance instance = Open();
  Device good;
  ASSERT_EQ(Generate(instance, good), 0);
  struct Case {
    const char* key;
    const char* value;
    std::function<int(std::string&)> operation;
    bool succeeds;
  };
  const auto key = [&](std::string& result) {
    Device device;
    const int status = Generate(instance, device);
    result = device.key;
    return status;
  };
  const auto cert = [&](std::string& result) {
    Device device;
    const int status = Generate(instance, device);
    result = device.cert;
    return status;
  };
  const auto sign = [&](std::string& result) {
    return SignHash(instance, good.key, std::string(32, 'h'), result);
  };
  const auto systemId = [&](std::string& result) { return SystemId(instance, result); };
  const std::vector<Case> cases = {
      {"host/cdm/generate", "fail", key, false},
      {"host/cdm/generate", "empty-key", key, true},
      {"host/cdm/generate", "empty-cert", cert, true},
      {"host/cdm/sign", "fail", sign, false},
      {"host/cdm/sign", "empty", sign, true},
      {"host/cdm/system-id", "fail", systemId, false},
      {"host/cdm/system-id", "empty", systemId, true},
  };
  for (const Case& one : cases) {
    std::string result;
    {
      const Fault fault(one.key, one.value);
      EXPECT_EQ(one.operation(result) == 0, one.succeeds) << one.key << ' ' << one.value;
      EXPECT_EQ(result, "") << one.key << ' ' << one.value;
    }
    EXPECT_EQ(one.operation(result), 0) << "the fault stayed";
    EXPECT_NE(result, "");
  }
}

}  // namespace
