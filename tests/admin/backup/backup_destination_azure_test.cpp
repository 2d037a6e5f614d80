#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <regex>
#include <thread>

#include "admin/backup/backup_destination_azure.h"
#include "base/strings.h"
#include "support/azurite.h"
#include "support/fault_proxy.h"
#include "support/db_writer.h"
#include "support/run_cli.h"
#include "support/store_output.h"
#include "utils/paths.h"

namespace vantry {
namespace {

using test::Fault;
using test::ReadFile;
using test::WriteFile;

std::string hexOf(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) out += Format("%02x", c);
  return out;
}

std::string md5Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  return hexOf(std::string(reinterpret_cast<char*>(digest), len));
}

// Compares large contents without printing them.
testing::AssertionResult sameBytes(const std::string& got, const std::string& want) {
  if (got == want) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                     << ", first difference at offset " << at;
}

// Bytes that differ from offset to offset, so that a block stored twice or out of place shows.
std::string pattern(size_t size, unsigned seed = 1) {
  std::string text(size, '\0');
  uint32_t value = seed * 2654435761u;
  for (size_t i = 0; i < size; ++i) {
    value = value * 1103515245u + 12345u;
    text[i] = char(value >> 24);
  }
  return text;
}


// A store over its own container, reached through a fault proxy in front of Azurite.
struct Store {
  std::unique_ptr<test::FaultProxy> proxy;
  test::TestStoreOutput output;
  std::unique_ptr<BackupDestinationAzure> dst;
  std::string container;
  std::string dir = test::MakeTempDir("vantry-azure-store");

  Store(const test::Azurite& azurite, std::string name, int64_t retries = 3, int pageSize = 0)
      : container(std::move(name)) {
    proxy = std::make_unique<test::FaultProxy>(azurite.endpoint);
    azure::BlobClientOptions options;
    options.endpoint = proxy->Url();
    options.listPageSize = pageSize;
    AzureStoreSettings settings{container, container + "-index", azurite.account, azurite.key, retries, options};
    settings.retryPause = std::chrono::milliseconds(1);
    dst = *BackupDestinationAzure::Make(std::move(settings), output.Output());
    printedBy([&] {
      Status st = dst->setup();
      EXPECT_TRUE(st.ok()) << st.message();
      st = dst->createDirectoryIfNotExists(container);
      EXPECT_TRUE(st.ok()) << st.message();
    });
  }
  // Runs the action and returns the lines the store printed meanwhile.
  std::string printedBy(const std::function<void()>& action) {
    const size_t before = output.log.Printed().size();
    action();
    return output.log.Printed().substr(before);
  }
  std::string id(const std::string& name) const { return container + "/" + name; }
  std::string file(const std::string& name, const std::string& content) {
    WriteFile(dir + "/" + name, content);
    return dir + "/" + name;
  }
  Status put(const std::string& name, const std::string& content) {
    Status st;
    printedBy([&] { st = dst->copyFile(file(name, content), id(name)); });
    return st;
  }
  std::string fetch(const std::string& name, Status* status = nullptr) {
    std::string out = test::MakeTempDir("vantry-azure-fetch");
    Status st;
    printedBy([&] { st = dst->retrieveFile(id(name), out); });
    if (status) *status = st;
    else EXPECT_TRUE(st.ok()) << st.message();
    return ReadFile(out + "/" + name);
  }
  std::vector<std::string> list() {
    Result<std::vector<std::string>> listed = Status::Error("not listed");
    printedBy([&] { listed = dst->listFiles(container); });
    EXPECT_TRUE(listed.ok()) << listed.message();
    return listed.ok() ? *listed : std::vector<std::string>{};
  }
  std::vector<std::string> appendBlocks() const {
    std::vector<std::string> out;
    for (const std::string& r : proxy->Requests())
      if (r.find("comp=appendblock") != std::string::npos) out.push_back(r);
    return out;
  }
};

bool isAppendBlock(const std::string& method, const std::string& target) {
  return method == "PUT" && target.find("comp=appendblock") != std::string::npos;
}

// Fails the matching requests whose ordinal (from 1) is in the list.
test::FaultProxy::Rule failing(std::function<bool(const std::string&, const std::string&)> match,
                               std::vector<int> which, Fault fault) {
  auto count = std::make_shared<int>(0);
  return [=](const std::string& method, const std::string& target) {
    if (!match(method, target)) return Fault::None;
    ++*count;
    return std::find(which.begin(), which.end(), *count) != which.end() ? fault : Fault::None;
  };
}

TEST(BackupDestinationAzure, StoresFilesAsAppendBlobsWithTheirChecksum) {
  REQUIRE_AZURITE();
  Store store(azurite, "store");
  EXPECT_TRUE(store.dst->createDirectoryIfNotExists("store").ok()) << "an existing container is fine";

  std::string big = pattern(10485760);
  // A completed chunk ends in the MD5 of its bytes before the hash.
  std::string body = pattern(4984, 2);
  std::string footer = test::Md5Bytes(body);
  std::string chunk = body + footer;
  std::string openChunk = pattern(4984, 4) + std::string(16, '\0');

  EXPECT_EQ(store.printedBy([&] { ASSERT_TRUE(store.dst->copyFile(store.file("empty", ""), "store/empty").ok()); }),
            "[azure] computing md5 checksum of empty\n"
            "[azure] uploading blob empty to container store\n"
            "[azure] setting blob metadata\n");
  EXPECT_TRUE(store.appendBlocks().empty()) << "an empty file needs no Append Block";

  ASSERT_TRUE(store.put("big", big).ok());
  std::vector<std::string> blocks = store.appendBlocks();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_TRUE(EndsWith(blocks[0], "(4194304)")) << blocks[0];
  EXPECT_TRUE(EndsWith(blocks[1], "(4194304)")) << blocks[1];
  EXPECT_TRUE(EndsWith(blocks[2], "(2097152)")) << blocks[2];
  ASSERT_TRUE(store.put("chunk-000000.000000", chunk).ok());
  ASSERT_TRUE(store.put("chunk-000001.000000", openChunk).ok());

  EXPECT_EQ(*store.dst->getMD5("store/empty"), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(*store.dst->getMD5("store/big"), md5Hex(big));
  EXPECT_EQ(*store.dst->getMD5("store/chunk-000000.000000"), hexOf(footer)) << "a chunk is stored with its footer's hash";
  EXPECT_EQ(*store.dst->getMD5("store/chunk-000001.000000"), "") << "a chunk without a hash yet";
  EXPECT_EQ(store.dst->getMD5("store/missing").status().kind(), StatusKind::NotFound);

  EXPECT_TRUE(sameBytes(store.fetch("big"), big));
  EXPECT_EQ(store.fetch("empty"), "");

  Result<std::vector<std::string>> listed = Status::Error("");
  EXPECT_EQ(store.printedBy([&] { listed = store.dst->listFiles("store"); }), "[azure] listing blobs in container store\n");
  EXPECT_EQ(*listed, (std::vector<std::string>{"store/big", "store/chunk-000000.000000", "store/chunk-000001.000000",
                                               "store/empty"}));
}

TEST(BackupDestinationAzure, RenameCarriesTheChecksumAndReplacesTheTarget) {
  REQUIRE_AZURITE();
  Store store(azurite, "rename");
  ASSERT_TRUE(store.put("a", "old").ok());
  ASSERT_TRUE(store.put("a.updated", "new content").ok());

  ASSERT_TRUE(store.dst->renameFile("rename/a.updated", "rename/a").ok());
  EXPECT_EQ(*store.dst->getMD5("rename/a"), md5Hex("new content"));
  EXPECT_EQ(store.fetch("a"), "new content");
  EXPECT_EQ(store.list(), std::vector<std::string>{"rename/a"});

  EXPECT_EQ(store.dst->renameFile("rename/a", "rename-index/a").message(),
            "source directory should be the same as destination directory");
  EXPECT_EQ(store.dst->renameFile("rename/missing", "rename/b").message().find("Copy Blob rename/missing to b failed."), 0u);
  EXPECT_EQ(store.list(), std::vector<std::string>{"rename/a"});
}

TEST(BackupDestinationAzure, AnnouncedCopiesGoUpBesideEachOtherWithTheirLinesInOrder) {
  REQUIRE_AZURITE();
  Store s(azurite, "ahead");
  // The first file takes five blocks; the others, one or none, and the last comes one beyond as
  // many uploads as run at once.
  std::vector<std::pair<std::string, std::string>> files = {{"f1", pattern(5 * 4194304, 1)}};
  for (long i = 2; i <= BackupDestinationAzure::kUploadsAtOnce + 1; ++i)
    files.emplace_back(Format("f%ld", i), i % 2 ? pattern(4194304 + 1, unsigned(i)) : std::string("abc"));
  std::vector<CopyAhead> coming;
  for (const auto& [name, content] : files) coming.push_back({s.file(name, content), s.id(name)});
  s.dst->copiesAhead(coming);
  for (const CopyAhead& copy : coming) {
    const std::string name = path::base(copy.identifier);
    Status st;
    EXPECT_EQ(s.printedBy([&] { st = s.dst->copyFile(copy.localPath, copy.identifier); }),
              "[azure] computing md5 checksum of " + name + "\n[azure] uploading blob " + name +
                  " to container ahead\n[azure] setting blob metadata\n");
    EXPECT_TRUE(st.ok()) << st.message();
  }
  for (const auto& [name, content] : files) {
    EXPECT_TRUE(sameBytes(s.fetch(name), content)) << name;
    EXPECT_EQ(*s.dst->getMD5(s.id(name)), md5Hex(content)) << name;
  }
  // The second file went up while the first one's blocks did; the last was begun only once the
  // first was done, with the second's call.
  auto first = [&](const std::string& what) {
    const std::vector<std::string> requests = s.proxy->Requests();
    for (size_t i = 0; i < requests.size(); ++i)
      if (requests[i].find(what) != std::string::npos) return i;
    ADD_FAILURE() << "no request " << what;
    return requests.size();
  };
  EXPECT_LT(first("/ahead/f2?comp=appendblock"), first("/ahead/f1?comp=metadata"));
  EXPECT_GT(first(Format("/ahead/f%ld", BackupDestinationAzure::kUploadsAtOnce + 1)), first("/ahead/f1?comp=metadata"));
}

TEST(BackupDestinationAzure, AnUploadBegunForACallThatNoLongerComesStops) {
  REQUIRE_AZURITE();
  // The second file, begun beside the first, is withdrawn halfway through its blocks, as a run
  // that fails withdraws what it announced.
  Store s(azurite, "given-up");
  const std::string second = "chunk-000001.000000";  // summed from its footer, at once
  const std::vector<CopyAhead> coming = {{s.file("a", "abc"), s.id("a")},
                                         {s.file(second, pattern(40 * 4194304, 2)), s.id(second)}};
  s.dst->copiesAhead(coming);
  ASSERT_TRUE(s.dst->copyFile(coming[0].localPath, coming[0].identifier).ok());
  auto blocksOfSecond = [&] {
    size_t count = 0;
    for (const std::string& request : s.appendBlocks()) count += request.find(second) != std::string::npos;
    return count;
  };
  for (int i = 0; i < 1000 && blocksOfSecond() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(blocksOfSecond(), 2u);
  s.dst->copiesAhead({});
  const size_t sent = blocksOfSecond();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(blocksOfSecond(), sent) << "nothing more is sent";
  EXPECT_LT(sent, 40u) << "stopped before its end";
  EXPECT_EQ(*s.dst->getMD5(s.id(second)), "") << "an incomplete blob carries no checksum";
}

TEST(BackupDestinationAzure, ReplacementKeepsTheStoredBlobUntilItIsComplete) {
  REQUIRE_AZURITE();
  Store store(azurite, "replace");
  ASSERT_TRUE(store.put("f", "version one").ok());

  // Every block of the second version fails: the first stays whole, with its checksum.
  store.proxy->SetRule([](const std::string& m, const std::string& t) { return isAppendBlock(m, t) ? Fault::Refuse : Fault::None; });
  EXPECT_EQ(store.printedBy([&] { EXPECT_FALSE(store.dst->copyFile(store.file("f", "version two"), "replace/f").ok()); }),
            "[azure] computing md5 checksum of f\n[azure] uploading blob f to container replace\n");
  store.proxy->SetRule(nullptr);
  EXPECT_EQ(store.fetch("f"), "version one");
  EXPECT_EQ(*store.dst->getMD5("replace/f"), md5Hex("version one"));
  EXPECT_EQ(store.list(), std::vector<std::string>{"replace/f"}) << "the failed replacement is removed";

  EXPECT_EQ(store.printedBy([&] { EXPECT_TRUE(store.dst->copyFile(store.file("f", "version two"), "replace/f").ok()); }),
            "[azure] computing md5 checksum of f\n[azure] uploading blob f to container replace\n"
            "[azure] setting blob metadata\n");
  EXPECT_EQ(store.fetch("f"), "version two");
  EXPECT_EQ(*store.dst->getMD5("replace/f"), md5Hex("version two"));
  EXPECT_EQ(store.list(), std::vector<std::string>{"replace/f"}) << "no temporary blob is left";
}

TEST(BackupDestinationAzure, RepeatsAFailedBlockUpToTheRetryCount) {
  REQUIRE_AZURITE();
  std::string content = pattern(9000000, 5);  // three blocks
  struct Case {
    const char* name;
    int64_t retries;
    std::vector<int> failures;  // which Append Block attempts fail, counted from 1
    Fault fault;
    bool stored;
  } cases[] = {
      {"second block fails three times", 3, {2, 3, 4}, Fault::Refuse, true},
      {"two blocks fail, each with its own allowance", 3, {1, 2, 3, 5, 6, 7}, Fault::Refuse, true},
      {"a block fails four times", 3, {2, 3, 4, 5}, Fault::Refuse, false},
      {"no repetition with 0", 0, {1}, Fault::Refuse, false},
      {"no repetition with a negative count", -1, {1}, Fault::Refuse, false},
      {"an answer lost after the block landed", 3, {2}, Fault::LoseAnswer, true},
      {"answers lost twice in a row", 3, {2, 3}, Fault::LoseAnswer, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store s(azurite, Format("retry-%zu", size_t(&c - cases)), c.retries);
    s.proxy->SetRule(failing(isAppendBlock, c.failures, c.fault));
    Status st = s.put("f", content);
    s.proxy->SetRule(nullptr);
    EXPECT_EQ(st.ok(), c.stored) << st.message();
    if (c.stored) {
      EXPECT_TRUE(sameBytes(s.fetch("f"), content)) << "each byte stored once, in place";
      EXPECT_EQ(*s.dst->getMD5(s.id("f")), md5Hex(content));
    } else {
      EXPECT_EQ(*s.dst->getMD5(s.id("f")), "") << "an incomplete blob carries no checksum";
      EXPECT_EQ(s.appendBlocks().size(), size_t(c.failures.back())) << "the last failure ends the upload";
    }
  }
}

TEST(BackupDestinationAzure, RepeatsADownloadWhoseBodyBreaksOff) {
  REQUIRE_AZURITE();
  std::string content = pattern(3000000, 6);
  struct Case {
    const char* name;
    int64_t retries;
    std::vector<int> breaks;
    bool ok;
  } cases[] = {
      {"once", 3, {1}, true},
      {"three times", 3, {1, 2, 3}, true},
      {"more often than allowed", 1, {1, 2}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store s(azurite, Format("download-%zu", size_t(&c - cases)), c.retries);
    ASSERT_TRUE(s.put("blob", content).ok());
    std::string path = "/" + std::string(test::kTestAccount) + "/" + s.container + "/blob";
    s.proxy->SetRule(failing([&](const std::string& m, const std::string& t) { return m == "GET" && t == path; },
                             c.breaks, Fault::BreakBody));
    Status st;
    std::string fetched = s.fetch("blob", &st);
    EXPECT_EQ(st.ok(), c.ok) << st.message();
    if (c.ok) EXPECT_TRUE(sameBytes(fetched, content)) << "the local file starts over, it is not appended to";
    else EXPECT_TRUE(sameBytes(fetched, content.substr(0, fetched.size()))) << "the file stays as far as written";
  }
}

TEST(BackupDestinationAzure, AFailedGetBlobIsNotRepeated) {
  REQUIRE_AZURITE();
  Store store(azurite, "getblob", 3);
  std::string out = test::MakeTempDir("vantry-azure-fetch");
  Status st;
  EXPECT_EQ(store.printedBy([&] { st = store.dst->retrieveFile("getblob/missing", out); }),
            "[azure] downloading blob missing from container getblob\n");
  EXPECT_EQ(st.message(), "Get Blob getblob/missing failed. HTTP Status: 404 The specified blob does not exist. (BlobNotFound)");
  EXPECT_EQ(store.proxy->Requests().size(), 3u) << "Create Container, its listing for leftovers, and one Get Blob";
}

TEST(BackupDestinationAzure, EmptiesAndListsContainersPageByPage) {
  REQUIRE_AZURITE();
  Store store(azurite, "paged", 3, /*pageSize=*/2);
  EXPECT_EQ(store.printedBy([&] { EXPECT_TRUE(store.dst->deleteFiles("nothing-here").ok()); }), "")
      << "a missing container is emptied silently";
  store.printedBy([&] { EXPECT_FALSE(store.dst->listFiles("nothing-here").ok()); });

  for (const char* name : {"e", "a", "d", "b", "c"}) ASSERT_TRUE(store.put(name, name).ok());
  EXPECT_EQ(store.list(), (std::vector<std::string>{"paged/a", "paged/b", "paged/c", "paged/d", "paged/e"}));

  EXPECT_EQ(store.printedBy([&] { EXPECT_TRUE(store.dst->deleteFiles("paged").ok()); }),
            "[azure] deleting blobs in container paged\n");
  EXPECT_EQ(store.list(), std::vector<std::string>{}) << "the container itself remains";
}

TEST(BackupDestinationAzure, SetupChecksTheAccount) {
  struct Case {
    const char* account;
    const char* key;
    const char* error;
  } cases[] = {
      {"UPPER", "YXpLZXk=", "failed to create azure client. details: the storage account name may contain only lower-case letters and digits"},
      {"ab", "YXpLZXk=", "failed to create azure client. details: the storage account name must be 3 to 24 characters long"},
      {"account", "", "failed to create azure client. details: the storage account key is empty"},
      {"account", "c2VjcmV0!", "failed to create azure client. details: the storage account key is not valid Base64"},
  };
  for (const Case& c : cases) {
    test::TestStoreOutput output;
    AzureStoreSettings settings;
    settings.DataPath = "data";
    settings.IndexPath = "data-index";
    settings.StorageAccountName = c.account;
    settings.StorageAccountKey = c.key;
    auto dst = BackupDestinationAzure::Make(settings, output.Output());
    EXPECT_EQ((*dst)->setup().message(), c.error);
    EXPECT_EQ(output.log.Printed(), "[azure] setting up storage client\n");
  }
}

}  // namespace
}  // namespace vantry
