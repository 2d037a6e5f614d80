/*
 * Tests the blob client at two levels. Tests that open with REQUIRE_AZURITE send real requests to
 * an Azurite emulator, through the azurite object the macro leaves in scope, and each works in a
 * container of its own name. The others check how endpoints are chosen and refused, with at most a
 * request to a local port that is expected to fail. The endpoint test changes an environment
 * variable of the whole process, so it must clear it again at its end.
 */
#include <gtest/gtest.h>

#include "cloud/azure/blob_client.h"
#include "support/azurite.h"

namespace vantry::azure {
namespace {

BlobClient clientFor(const test::Azurite& azurite, int pageSize = 0) {
  BlobClientOptions options;
  options.endpoint = azurite.endpoint;
  options.listPageSize = pageSize;
  Result<BlobClient> client = BlobClient::Create(azurite.account, azurite.key, options);
  EXPECT_TRUE(client.ok()) << client.message();
  return std::move(client).value();
}

// Returns what reached the writer even when the request failed, and hands the outcome back through
// status. A caller can so check that the text of an error answer was not delivered as content.
std::string download(BlobClient& client, const std::string& container, const std::string& blob, Status* status) {
  std::string out;
  *status = client.GetBlob(container, blob, [&](const char* data, size_t size) {
    out.append(data, size);
    return true;
  }).status();
  return out;
}

TEST(BlobClient, AppendBlobLifecycle) {
  REQUIRE_AZURITE();
  BlobClient client = clientFor(azurite);
  const std::string cText = "lifecycle";

  // The result carries two answers: whether the request worked, and the bool inside. From
  // CreateContainer, true means it was created now and false that it was there before.
  EXPECT_FALSE(*client.ContainerExists(cText));
  EXPECT_TRUE(*client.CreateContainer(cText));
  EXPECT_FALSE(*client.CreateContainer(cText)) << "an existing container is no error";
  EXPECT_TRUE(*client.ContainerExists(cText));

  ASSERT_TRUE(*client.PutAppendBlob(cText, "a"));
  // With ifAbsent an existing blob is left as it is and the answer is false. The appends below
  // count on the blob still being empty.
  EXPECT_FALSE(*client.PutAppendBlob(cText, "a", /*ifAbsent=*/true));
  // The last argument is the length the blob must have for the block to be added: 0 at first, then
  // 6 after the six bytes of "hello ", which gives 11 in the end.
  ASSERT_EQ(*client.AppendBlock(cText, "a", "hello ", 6, 0), AppendOutcome::Appended);
  // The same block again at the same position is refused: nothing is stored twice.
  EXPECT_EQ(*client.AppendBlock(cText, "a", "hello ", 6, 0), AppendOutcome::PositionMoved);
  ASSERT_EQ(*client.AppendBlock(cText, "a", "world", 5, 6), AppendOutcome::Appended);
  EXPECT_EQ(client.GetBlobProperties(cText, "a")->contentLength, 11);

  ASSERT_TRUE(client.SetBlobMetadata(cText, "a", {{"vantryclimd5", "0123456789abcdef0123456789abcdef"}}).ok());
  BlobMetadata metadata = *client.GetBlobMetadata(cText, "a");
  EXPECT_EQ(metadata, (BlobMetadata{{"vantryclimd5", "0123456789abcdef0123456789abcdef"}}));

  // A copy carries content and metadata over and replaces an existing target.
  ASSERT_TRUE(*client.PutAppendBlob(cText, "b"));
  ASSERT_TRUE(client.CopyBlob(cText, "a", "b").ok());
  Status st;
  EXPECT_EQ(download(client, cText, "b", &st), "hello world");
  EXPECT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(*client.GetBlobMetadata(cText, "b"), metadata);

  ASSERT_TRUE(client.DeleteBlob(cText, "a").ok());
  EXPECT_EQ(download(client, cText, "a", &st), "") << "an error's body never reaches the writer";
  EXPECT_EQ(st.message(),
            "Get Blob lifecycle/a failed. HTTP Status: 404 The specified blob does not exist. (BlobNotFound)");
  EXPECT_EQ(client.GetBlobMetadata(cText, "a").message(),
            "Get Blob Metadata lifecycle/a failed. HTTP Status: 404 The specified blob does not exist. (BlobNotFound)");
}

TEST(BlobClient, ListsPageByPage) {
  REQUIRE_AZURITE();
  BlobClient client = clientFor(azurite, 2);
  const std::string cText = "paging";
  ASSERT_TRUE(client.CreateContainer(cText).ok());
  // Created out of order, so the sorted pages checked below show the order of the listing and not
  // that of creation.
  for (const char* name : {"e", "a", "d", "b", "c"}) ASSERT_TRUE(client.PutAppendBlob(cText, name).ok());

  std::vector<std::vector<std::string>> pages;
  std::string marker;
  do {
    Result<BlobPage> page = client.ListBlobs(cText, marker);
    ASSERT_TRUE(page.ok()) << page.message();
    pages.push_back(page->names);
    // An empty marker means the last page was read. With five names and two to a page that takes
    // three rounds; the limit of ten ends the loop if the marker never becomes empty.
    marker = page->nextMarker;
  } while (!marker.empty() && pages.size() < 10);
  EXPECT_EQ(pages, (std::vector<std::vector<std::string>>{{"a", "b"}, {"c", "d"}, {"e"}}));

  EXPECT_EQ(client.ListBlobs("missing", "").message(),
            "List Blobs missing failed. HTTP Status: 404 The specified container does not exist. (ContainerNotFound)");
}

TEST(BlobClient, WrongKeyIsRefusedWithoutShowingIt) {
  REQUIRE_AZURITE();
  BlobClientOptions options;
  options.endpoint = azurite.endpoint;
  const std::string wrongKey = "d3Jvbmcta2V5LXRoYXQtbXVzdC1uZXZlci1zaG93";
  // Create accepts the key because it is well formed, so the refusal comes from the server, as
  // status 403.
  BlobClient client = *BlobClient::Create(azurite.account, wrongKey, options);
  Result<bool> answer = client.CreateContainer("refused");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.message().find("Create Container refused failed. HTTP Status: 403"), 0u) << answer.message();
  EXPECT_EQ(answer.message().find(wrongKey), std::string::npos);
}

TEST(BlobClient, EndpointComesFromTheEnvironmentOrThePublicCloud) {
  // A value set outside the test would otherwise decide the first result. BlobEndpoint reads the
  // variable at each call, so the change below takes effect at once.
  vantry::test::UnsetEnv(kEndpointVariable);
  EXPECT_EQ(BlobEndpoint("acct"), "https://acct.blob.core.windows.net");
  vantry::test::SetEnv(kEndpointVariable, "http://127.0.0.1:1/devstoreaccount1");
  EXPECT_EQ(BlobEndpoint("acct"), "http://127.0.0.1:1/devstoreaccount1");
  vantry::test::UnsetEnv(kEndpointVariable);

  BlobClientOptions options;
  options.endpoint = "http://127.0.0.1:1/x?sig=1";
  EXPECT_EQ(BlobClient::Create("acct", "YXpLZXk=", options).message(),
            "invalid blob service endpoint \"http://127.0.0.1:1/x?sig=1\": it must be a URL without query");
}

// A signature or a bearer token lets whoever reads it act on the account: neither goes over plain
// http but to this machine, and a request that cannot be sent is reported without the signature.
TEST(BlobClient, SignaturesAndTokensGoOverHttpsOrToThisMachineOnly) {
  auto sas = SasToken::Parse("sv=2022-11-02&ss=b&srt=sco&sp=rl&se=2099-01-01T00:00:00Z&sig=c2lnbmF0dXJl%2Bx%3D",
                             "AZURE_STORAGE_SAS_TOKEN");
  ASSERT_TRUE(sas.ok()) << sas.message();
  AzureCredentials signature;
  signature.kind = AzureCredentials::Kind::Sas;
  signature.account = "acct";
  signature.sas = *sas;
  AzureCredentials bearer;
  bearer.kind = AzureCredentials::Kind::Bearer;
  bearer.account = "acct";
  // Create does not need a usable token, and no request is sent with this one, so it may expire at
  // once.
  bearer.token = std::make_shared<TokenCredential>([] { return Result<AccessToken>(AccessToken{"t", Clock::now()}); });
  for (const AzureCredentials& c : {signature, bearer}) {
    const std::string what = c.sas ? "a shared access signature" : "a bearer token";
    EXPECT_TRUE(BlobClient::Create(c).ok()) << what;  // the account's https endpoint
    EXPECT_TRUE(BlobClient::Create(c, {"http://127.0.0.1:1/acct"}).ok()) << what;
    EXPECT_EQ(BlobClient::Create(c, {"http://storage.example.com/acct"}).message(),
              "the blob service endpoint \"http://storage.example.com/acct\" must use https to be sent " + what +
                  ", unless it is on this machine");
  }
  auto client = BlobClient::Create(signature, {"http://127.0.0.1:1/acct"});
  ASSERT_TRUE(client.ok());
  // Nothing is expected to listen on port 1, so the request fails and its error must quote the URL
  // without the signature.
  Result<bool> r = client->ContainerExists("c");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message().find("GET \"http://127.0.0.1:1/acct/c?restype=container\": "), 0u) << r.message();
  // Searches for the part of the signature before its first percent escape, which reads the same
  // whether the URL is escaped or not.
  EXPECT_EQ(r.message().find("c2lnbmF0dXJl"), std::string::npos) << r.message();
}

}  // namespace
}  // namespace vantry::azure
