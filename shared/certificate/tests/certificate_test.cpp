#include "shared/certificate/certificate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace certificate {
namespace certificate_test {

using std::chrono::system_clock;

system_clock::time_point Utc(int year, int month, int day, int hour, int min, int sec) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  return system_clock::from_time_t(timegm(&tm));
}

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

X509Ptr ParsePem(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return X509Ptr(x);
}

system_clock::time_point TimeOf(const ASN1_TIME* t) {
  std::tm tm{};
  EXPECT_EQ(ASN1_TIME_to_tm(t, &tm), 1);
  return system_clock::from_time_t(timegm(&tm));
}

// A TLS server on 127.0.0.1 that answers every request with 200 "ok" and closes.
class TlsServer {
 public:
  explicit TlsServer(const ServerTlsConfig& config) : ctx_(config.Context) {
    signal(SIGPIPE, SIG_IGN);  // a client that hangs up early must not end the test
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(fd_, 16), 0);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TlsServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int Port() const { return port_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      SSL* ssl = SSL_new(ctx_.Native());
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) == 1) {
        std::string request;
        char buf[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
          int n = SSL_read(ssl, buf, sizeof buf);
          if (n <= 0) break;
          request.append(buf, static_cast<size_t>(n));
        }
        const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        SSL_write(ssl, answer, sizeof answer - 1);
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ERR_clear_error();
      close(c);
    }
  }

  SslContextRef ctx_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// A libcurl GET of https://<host>:<port>/ with `host` resolved to 127.0.0.1, trusting only
// `trusted`. Gives the curl code and the body.
std::pair<CURLcode, std::string> CurlGet(const std::string& host, int port, const std::string& trusted) {
  CURL* curl = curl_easy_init();
  std::string url = "https://" + host + ":" + std::to_string(port) + "/";
  std::string resolve = host + ":" + std::to_string(port) + ":127.0.0.1";
  curl_slist* resolves = curl_slist_append(nullptr, resolve.c_str());
  curl_blob blob{const_cast<char*>(trusted.data()), trusted.size(), CURL_BLOB_COPY};
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_RESOLVE, resolves);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(resolves);
  curl_easy_cleanup(curl);
  return {code, body};
}

// A handshake with the client context of `config` under the host name `host`.
bool OpenSslHandshake(const ClientTlsConfig& config, int port, const char* host) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  SSL* ssl = SSL_new(config.Context.Native());
  SSL_set_fd(ssl, fd);
  SSL_set_tlsext_host_name(ssl, host);
  SSL_set1_host(ssl, host);
  bool ok = SSL_connect(ssl) == 1 && SSL_get_verify_result(ssl) == X509_V_OK;
  if (ok) SSL_write(ssl, "GET / HTTP/1.1\r\n\r\n", 18);
  SSL_free(ssl);
  ERR_clear_error();
  close(fd);
  return ok;
}

TEST(Certificate, FieldsOfTheServerCertificate) {
  auto now = Utc(2027, 6, 15, 10, 30, 0);
  auto made = MakeServerTls(now);
  ASSERT_TRUE(made) << made.error().Text();
  ASSERT_TRUE(made->Config.Context);

  // Only the certificate leaves the process: one PEM block, no key.
  EXPECT_EQ(made->CertText.find("-----BEGIN CERTIFICATE-----"), 0u);
  EXPECT_EQ(made->CertText.find("BEGIN", 10), std::string::npos);
  EXPECT_EQ(made->CertText.find("PRIVATE KEY"), std::string::npos);

  X509Ptr cert = ParsePem(made->CertText);
  ASSERT_TRUE(cert);
  EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);
  EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(cert.get())), 0);

  X509_NAME* subject = X509_get_subject_name(cert.get());
  ASSERT_EQ(X509_NAME_entry_count(subject), 1);
  char org[64] = {};
  X509_NAME_get_text_by_NID(subject, NID_organizationName, org, sizeof org);
  EXPECT_STREQ(org, "Kelvara Ltd");
  EXPECT_EQ(X509_NAME_cmp(subject, X509_get_issuer_name(cert.get())), 0);

  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);
  EXPECT_EQ(X509_verify(cert.get(), key), 1);  // signed by its own key
  EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_sha512WithRSAEncryption);

  EXPECT_EQ(TimeOf(X509_get0_notBefore(cert.get())), now);
  EXPECT_EQ(TimeOf(X509_get0_notAfter(cert.get())), Utc(2028, 6, 15, 10, 30, 0));

  EXPECT_EQ(X509_check_ca(cert.get()), 1);
  EXPECT_EQ(X509_get_key_usage(cert.get()), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_CERT_SIGN));

  auto* eku = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert.get(), NID_ext_key_usage, nullptr, nullptr));
  ASSERT_NE(eku, nullptr);
  ASSERT_EQ(sk_ASN1_OBJECT_num(eku), 2);
  EXPECT_EQ(OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, 0)), NID_client_auth);
  EXPECT_EQ(OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, 1)), NID_server_auth);
  EXTENDED_KEY_USAGE_free(eku);

  auto* sans = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(sans, nullptr);
  std::vector<std::string> names;
  for (int i = 0; i < sk_GENERAL_NAME_num(sans); ++i) {
    GENERAL_NAME* n = sk_GENERAL_NAME_value(sans, i);
    if (n->type == GEN_DNS) {
      names.push_back("DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(n->d.dNSName))));
    } else if (n->type == GEN_IPADD) {
      const unsigned char* ip = ASN1_STRING_get0_data(n->d.iPAddress);
      ASSERT_EQ(ASN1_STRING_length(n->d.iPAddress), 4);
      names.push_back("IP:" + std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) +
                      "." + std::to_string(ip[3]));
    } else {
      names.push_back("other");
    }
  }
  GENERAL_NAMES_free(sans);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"DNS:localhost", "IP:127.0.0.1"}));
}

TEST(Certificate, ValidityIsOneCalendarYear) {
  struct Case {
    system_clock::time_point start, end;
  };
  const Case cases[] = {
      {Utc(2028, 2, 29, 23, 59, 59), Utc(2029, 3, 1, 23, 59, 59)},  // no 29 February in 2029
      {Utc(2027, 2, 28, 8, 0, 0), Utc(2028, 2, 28, 8, 0, 0)},
      {Utc(2027, 12, 31, 0, 0, 1), Utc(2028, 12, 31, 0, 0, 1)},
  };
  for (const auto& c : cases) EXPECT_EQ(OneCalendarYearAfter(c.start), c.end);

  auto made = MakeServerTls(Utc(2028, 2, 29, 12, 0, 0));
  ASSERT_TRUE(made);
  X509Ptr cert = ParsePem(made->CertText);
  EXPECT_EQ(TimeOf(X509_get0_notAfter(cert.get())), Utc(2029, 3, 1, 12, 0, 0));
}

TEST(Certificate, ServerConfigOnlyOncePerProcess) {
  TLSCertificateUtils utils;
  auto first = utils.TlsServerConfig();
  ASSERT_TRUE(first) << first.error().Text();
  auto second = utils.TlsServerConfig();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Text(), "TLSServerConfig must be called only once per process");

  // The first configuration keeps serving, and its text is what clients trust.
  TlsServer server(first->Config);
  auto client = utils.TlsClientConfig(first->CertText);
  ASSERT_TRUE(client);
  EXPECT_EQ(CurlGet("127.0.0.1", server.Port(), client->TrustedPem).first, CURLE_OK);
}

TEST(Certificate, ClientConfigRefusesTextsWithoutACertificate) {
  auto made = MakeServerTls(system_clock::now());
  ASSERT_TRUE(made);
  const std::string keyOnly = "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n";
  const std::string broken = made->CertText.substr(0, made->CertText.size() / 2);
  for (const std::string& text : {std::string(), std::string("not a certificate"), keyOnly, broken}) {
    auto config = TlsClientConfig(text);
    ASSERT_FALSE(config) << text;
    EXPECT_EQ(config.error().Text(), "client certificate text could not be parsed");
  }
  // Text around a certificate block does not matter.
  EXPECT_TRUE(TlsClientConfig("leading words\n" + made->CertText + "\ntrailing"));
}

TEST(Certificate, HandshakeOnlyUnderTheCertificatesNames) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto made = MakeServerTls(system_clock::now());
  auto other = MakeServerTls(system_clock::now());
  ASSERT_TRUE(made && other);
  auto client = TlsClientConfig(made->CertText);
  ASSERT_TRUE(client);
  TlsServer server(made->Config);
  TlsServer stranger(other->Config);

  auto [code, body] = CurlGet("127.0.0.1", server.Port(), client->TrustedPem);
  EXPECT_EQ(code, CURLE_OK) << curl_easy_strerror(code);
  EXPECT_EQ(body, "ok");
  EXPECT_EQ(CurlGet("localhost", server.Port(), client->TrustedPem).first, CURLE_OK);
  EXPECT_EQ(CurlGet("tova.example", server.Port(), client->TrustedPem).first, CURLE_PEER_FAILED_VERIFICATION);
  // Another self-signed server on loopback is refused: only the pinned text is trusted.
  EXPECT_EQ(CurlGet("127.0.0.1", stranger.Port(), client->TrustedPem).first, CURLE_PEER_FAILED_VERIFICATION);

  // The OpenSSL client context checks the same things.
  EXPECT_TRUE(OpenSslHandshake(*client, server.Port(), "localhost"));
  EXPECT_FALSE(OpenSslHandshake(*client, server.Port(), "tova.example"));
  EXPECT_FALSE(OpenSslHandshake(*client, stranger.Port(), "localhost"));
}

TEST(Certificate, TwoCertificatesInOneTextAreBothTrusted) {
  auto a = MakeServerTls(system_clock::now());
  auto b = MakeServerTls(system_clock::now());
  auto c = MakeServerTls(system_clock::now());
  ASSERT_TRUE(a && b && c);
  auto client = TlsClientConfig(a->CertText + b->CertText);
  ASSERT_TRUE(client);
  TlsServer serverA(a->Config), serverB(b->Config), serverC(c->Config);
  EXPECT_EQ(CurlGet("127.0.0.1", serverA.Port(), client->TrustedPem).first, CURLE_OK);
  EXPECT_EQ(CurlGet("127.0.0.1", serverB.Port(), client->TrustedPem).first, CURLE_OK);
  EXPECT_EQ(CurlGet("127.0.0.1", serverC.Port(), client->TrustedPem).first, CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_TRUE(OpenSslHandshake(*client, serverB.Port(), "localhost"));
}

}  // namespace certificate_test
}  // namespace certificate
