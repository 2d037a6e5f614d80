// Shared access signatures and connection strings as operators paste them: what is read of them,
// what is refused and how, and that no refusal shows the secret.
#include <gtest/gtest.h>

#include "base/strings.h"
#include "cloud/azure/connection_string.h"
#include "cloud/azure/sas_token.h"

namespace vantry::azure {
namespace {

constexpr const char* kSig = "sIgNaTuRe%2Bw1th%2Fescapes%3D";

TEST(SasToken, ReadsTheExpiryAndPermissionsOfTheFormsAzureHandsOut) {
  struct Case {
    std::string text, expiry, permissions;
    int64_t seconds;  // -1: held by a stored access policy
  };
  const std::string tail = std::string("&sig=") + kSig;
  const Case cases[] = {
      // An account SAS of the portal, with its leading "?" and escaped colons.
      {"?sv=2022-11-02&ss=b&srt=sco&sp=rwdlac&se=2030-01-02T03:04:05Z&st=2020-01-01T00:00:00Z&spr=https" + tail,
       "2030-01-02T03:04:05Z", "rwdlac", 1893553445},
      {"sv=2022-11-02&sr=c&sp=rl&se=2030-01-02T03%3A04%3A05Z" + tail, "2030-01-02T03:04:05Z", "rl", 1893553445},
      // The shorter forms of the time, and fractions.
      {"sv=2022-11-02&sr=c&sp=r&se=2030-01-02" + tail, "2030-01-02", "r", 1893542400},
      {"sv=2022-11-02&sr=c&sp=r&se=2030-01-02T03:04Z" + tail, "2030-01-02T03:04Z", "r", 1893553440},
      {"sv=2022-11-02&sr=c&sp=r&se=2030-01-02T03:04:05.1234567Z" + tail, "2030-01-02T03:04:05.1234567Z", "r",
       1893553445},
      // A stored access policy holds the expiry and the permissions.
      {"  sv=2022-11-02&sr=c&si=backup-policy" + tail + "\n", "", "", -1},
  };
  for (const Case& c : cases) {
    auto sas = SasToken::Parse(c.text, "AZURE_STORAGE_SAS_TOKEN");
    ASSERT_TRUE(sas.ok()) << c.text << ": " << sas.message();
    EXPECT_EQ(sas->ExpiryText(), c.expiry) << c.text;
    EXPECT_EQ(sas->Permissions(), c.permissions) << c.text;
    EXPECT_EQ(sas->Expiry().value_or(-1), c.seconds) << c.text;
    EXPECT_FALSE(StartsWith(sas->Query(), "?")) << c.text;
    EXPECT_NE(sas->Query().find(kSig), std::string::npos) << "the signature goes out as given: " << c.text;
  }
}

TEST(SasToken, RefusesWhatIsNoUsableTokenWithoutShowingIt) {
  const std::string sig = std::string("sig=") + kSig;
  const std::pair<std::string, std::string> cases[] = {
      {"", "the shared access signature in AZURE_STORAGE_SAS_TOKEN is empty"},
      {" ? ", "the shared access signature in AZURE_STORAGE_SAS_TOKEN is empty"},
      {"sv=2022-11-02&sp=rl&se=2030-01-01",
       "the text in AZURE_STORAGE_SAS_TOKEN is no shared access signature: it has no signature (sig)"},
      {"sv=2022-11-02&sp=rl&" + sig, "the shared access signature in AZURE_STORAGE_SAS_TOKEN has no expiry (se)"},
      {"sv=2022-11-02&se=next%20week&" + sig,
       "the shared access signature in AZURE_STORAGE_SAS_TOKEN has an expiry (se) that is not a time: \"next week\""},
      {"sv=2022-11-02&se=2030-13-01&" + sig,
       "the shared access signature in AZURE_STORAGE_SAS_TOKEN has an expiry (se) that is not a time: \"2030-13-01\""},
      {"sv=2022-11-02&se=2030-01-01&sig=bad%zzescape",
       "the shared access signature in AZURE_STORAGE_SAS_TOKEN has a malformed percent escape in \"sig\""},
      {"https://acct.blob.core.windows.net/c?se=2030-01-01&" + sig,
       "the shared access signature in AZURE_STORAGE_SAS_TOKEN must be the token alone (the query of a SAS URL), not "
       "a URL"},
      {"se=2030-01-01&sp=r w&" + sig,
       "the shared access signature in AZURE_STORAGE_SAS_TOKEN holds characters that cannot stand in a URL (it must "
       "be given percent-encoded, as Azure hands it out)"},
  };
  for (const auto& [text, message] : cases) {
    auto sas = SasToken::Parse(text, "AZURE_STORAGE_SAS_TOKEN");
    ASSERT_FALSE(sas.ok()) << text;
    EXPECT_EQ(sas.message(), message) << text;
    EXPECT_EQ(sas.message().find("sIgNaTuRe"), std::string::npos) << text;
  }
}

TEST(SasToken, AnExpiredTokenIsNamedByItsExpiry) {
  auto sas = SasToken::Parse(std::string("se=2030-01-02T03:04:05Z&sp=rl&sig=") + kSig, "AZURE_STORAGE_SAS_TOKEN");
  ASSERT_TRUE(sas.ok());
  EXPECT_TRUE(sas->CheckNotExpired(1893553444, "AZURE_STORAGE_SAS_TOKEN").ok());
  Status expired = sas->CheckNotExpired(1893553445, "AZURE_STORAGE_SAS_TOKEN");
  EXPECT_EQ(expired.message(),
            "the shared access signature in AZURE_STORAGE_SAS_TOKEN expired at 2030-01-02T03:04:05Z; a new one is "
            "needed");
  EXPECT_EQ(expired.kind(), StatusKind::AccessRefused);
  auto policy = SasToken::Parse(std::string("si=p&sig=") + kSig, "X");
  ASSERT_TRUE(policy.ok());
  EXPECT_TRUE(policy->CheckNotExpired(int64_t(1) << 40, "X").ok()) << "the service judges a policy's expiry";
}

TEST(SasToken, RedactTakesTheTokenOutOfUrlsAndMessages) {
  auto sas = SasToken::Parse(std::string("?sv=2022-11-02&se=2030-01-01&sp=rl&sig=") + kSig, "X");
  ASSERT_TRUE(sas.ok());
  const std::string query = sas->Query();
  EXPECT_EQ(sas->Redact("GET \"http://h/acct/c?restype=container&" + query + "\": Connection refused"),
            "GET \"http://h/acct/c?restype=container\": Connection refused");
  EXPECT_EQ(sas->Redact("PUT \"http://h/acct/c/b?" + query + "\": timed out"), "PUT \"http://h/acct/c/b\": timed out");
  // A peer that echoes the signature alone, escaped or decoded.
  EXPECT_EQ(sas->Redact(std::string("signature ") + kSig + " and sIgNaTuRe+w1th/escapes= refused"),
            "signature *** and *** refused");
  EXPECT_EQ(WithoutQuery("https://a.blob.core.windows.net/c?" + query), "https://a.blob.core.windows.net/c");
}

TEST(ConnectionString, ReadsTheAccountItsCredentialAndItsEndpoint) {
  constexpr const char* kKey = "a2V5LWZvci10ZXN0cw==";
  struct Case {
    std::string text, account, key, endpoint, expiry;
    bool development;
  };
  const Case cases[] = {
      {std::string("DefaultEndpointsProtocol=https;AccountName=backups;AccountKey=") + kKey +
           ";EndpointSuffix=core.windows.net",
       "backups", kKey, "https://backups.blob.core.windows.net", "", false},
      // Names in any case and order, blanks around them, other services' settings ignored.
      {std::string(" accountkey = ") + kKey + " ; ACCOUNTNAME=backups;QueueEndpoint=https://q;;", "backups", kKey,
       "https://backups.blob.core.windows.net", "", false},
      {std::string("AccountName=backups;AccountKey=") + kKey + ";DefaultEndpointsProtocol=http;EndpointSuffix=core.chinacloudapi.cn",
       "backups", kKey, "http://backups.blob.core.chinacloudapi.cn", "", false},
      {std::string("AccountName=backups;AccountKey=") + kKey + ";BlobEndpoint=http://127.0.0.1:10000/backups/", "backups",
       kKey, "http://127.0.0.1:10000/backups", "", false},
      // A SAS with the endpoint alone, as the portal's "SAS connection string".
      {std::string("BlobEndpoint=https://backups.blob.core.windows.net/;SharedAccessSignature=sv=2022-11-02&se=2031-05-06&sp=rwdlac&sig=") +
           kSig,
       "", "", "https://backups.blob.core.windows.net", "2031-05-06", false},
      {"UseDevelopmentStorage=true", "devstoreaccount1",
       "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==",
       "http://127.0.0.1:10000/devstoreaccount1", "", true},
      {"UseDevelopmentStorage=true;DevelopmentStorageProxyUri=http://emulator", "devstoreaccount1",
       "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==",
       "http://emulator:10000/devstoreaccount1", "", true},
  };
  for (const Case& c : cases) {
    auto cs = ParseConnectionString(c.text, "AZURE_STORAGE_CONNECTION_STRING");
    ASSERT_TRUE(cs.ok()) << c.text << ": " << cs.message();
    EXPECT_EQ(cs->accountName, c.account) << c.text;
    EXPECT_EQ(cs->accountKey, c.key) << c.text;
    EXPECT_EQ(cs->blobEndpoint, c.endpoint) << c.text;
    EXPECT_EQ(cs->sas ? cs->sas->ExpiryText() : "", c.expiry) << c.text;
    EXPECT_EQ(cs->developmentStorage, c.development) << c.text;
  }
}

TEST(ConnectionString, RefusesWhatCannotBeUsedWithoutQuotingASecret) {
  const std::string key = "AccountKey=c2VjcmV0LWtleS12YWx1ZQ==";
  const std::string sas = std::string("SharedAccessSignature=se=2030-01-01&sig=") + kSig;
  const std::string in = "the connection string in AZURE_STORAGE_CONNECTION_STRING ";
  const std::pair<std::string, std::string> cases[] = {
      {"AccountName=backups;" + key + ";c2VjcmV0LWtleS12YWx1ZQ", in + "has a part without \"=\"; settings are Key=Value, separated by \";\""},
      {"AccountName=backups;" + key + ";accountKEY=x", in + "sets AccountKey twice"},
      {"AccountName=backups", in + "has neither AccountKey nor SharedAccessSignature"},
      {"AccountName=backups;" + key + ";" + sas, in + "sets both AccountKey and SharedAccessSignature; give one"},
      {key, in + "has an AccountKey but no AccountName"},
      {sas, in + "has neither AccountName nor BlobEndpoint"},
      {"AccountName=Backups;" + key,
       in + "has an invalid AccountName: the storage account name may contain only lower-case letters and digits"},
      {"AccountName=backups;" + key + ";DefaultEndpointsProtocol=ftp", in + "has a DefaultEndpointsProtocol other than https or http"},
      {"AccountName=backups;" + key + ";BlobEndpoint=https://backups.blob.core.windows.net/?x=1",
       in + "has an invalid BlobEndpoint: it must be a URL without user information or query"},
      {"UseDevelopmentStorage=true;AccountName=backups", in + "sets UseDevelopmentStorage=true, which takes no AccountName"},
      {"BlobEndpoint=https://b;SharedAccessSignature=se=2030-01-01",
       "the text in AZURE_STORAGE_CONNECTION_STRING (SharedAccessSignature) is no shared access signature: it has no "
       "signature (sig)"},
  };
  for (const auto& [text, message] : cases) {
    auto cs = ParseConnectionString(text, "AZURE_STORAGE_CONNECTION_STRING");
    ASSERT_FALSE(cs.ok()) << text;
    EXPECT_EQ(cs.message(), message) << text;
    EXPECT_EQ(cs.message().find("c2VjcmV0"), std::string::npos) << text;
    EXPECT_EQ(cs.message().find("sIgNaTuRe"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace vantry::azure
