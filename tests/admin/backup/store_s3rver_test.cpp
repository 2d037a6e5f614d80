// BackupDestinationS3 against a real S3 stand-in (s3rver): what is stored, listed, renamed,
// deleted and downloaded.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <random>
#include <thread>

#include "admin/backup/backup_destination_s3.h"
#include "base/hex.h"
#include "base/md5.h"
#include "base/strings.h"
#include "cloud/s3/object_lock.h"
#include "cloud/s3/sigv4.h"
#include "support/db_writer.h"
#include "support/run_cli.h"
#include "support/store_output.h"
#include "support/test_services.h"

namespace vantry {
namespace {

using test::MakeTempDir;
using test::ReadFile;
using test::WriteFile;

std::string md5Hex(const std::string& data) { return HexEncode(Md5Of(data)); }

class StoreS3rver : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_SERVICE(svc, "s3rver");
    vantry::test::SetEnv("AWS_ENDPOINT_URL_S3", svc.Get("S3RVER_ENDPOINT").c_str());
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    prefix = std::string("store/") + info->name();
    settings.DataPath = prefix;
    settings.IndexPath = prefix + "/index";
    settings.S3Bucket = svc.Get("S3RVER_BUCKET");
    settings.AwsRegion = "us-east-1";
    settings.AwsAccessKeyId = svc.Get("S3RVER_ACCESS_KEY");
    settings.AwsSecretKey = svc.Get("S3RVER_SECRET_KEY");
    remake();
    local = MakeTempDir("s3-store");
  }

  // The store, built anew from the settings.
  void remake() {
    store = *BackupDestinationS3::Make(settings, output.Output());
    ASSERT_TRUE(store->setup().ok());
  }

  // A file in the local directory with the given content.
  std::string file(const std::string& name, const std::string& content) {
    std::string path = local + "/" + name;
    WriteFile(path, content);
    return path;
  }

  S3StoreSettings settings;
  test::TestStoreOutput output;
  std::unique_ptr<BackupDestinationS3> store;
  std::string prefix;
  std::string local;
};

TEST_F(StoreS3rver, FilesOfEverySizeRoundTripWithTheirChecksums) {
  struct Case {
    std::string name;
    std::string content;
    std::string checksum;  // what the store keeps in the metadata
  };
  std::vector<Case> cases;
  for (auto [name, size] : {std::pair<const char*, size_t>{"empty.chk", 0}, {"writer.chk", 8}, {"exact", 5242880},
                            {"one-more", 5242881}}) {
    std::string content = test::RandomBytes(size, size);
    cases.push_back({name, content, md5Hex(content)});
  }
  // A completed chunk is known by the hash in its footer, not by its content.
  std::string body = test::RandomBytes(12 << 20, 7);
  cases.push_back({"chunk-000000.000000", body + test::Md5Bytes(body), md5Hex(body)});
  cases.push_back({"chunk-000001.000000", test::RandomBytes(5000, 1) + std::string(16, '\0'), ""});

  for (const auto& c : cases) {
    std::string key = prefix + "/" + c.name;
    ASSERT_TRUE(store->copyFile(file(c.name, c.content), key).ok()) << c.name;
    EXPECT_EQ(*store->getMD5(key), c.checksum) << c.name;
  }
  std::string restored = MakeTempDir("s3-restored");
  for (const auto& c : cases) {
    Status st = store->retrieveFile(prefix + "/" + c.name, restored);
    ASSERT_TRUE(st.ok()) << c.name << ": " << st.message();
    EXPECT_TRUE(ReadFile(restored + "/" + c.name) == c.content) << c.name;
  }
}

TEST_F(StoreS3rver, ListingSeesOnlyDirectFilesAndDeletionEmptiesDeeperPrefixes) {
  for (const char* key : {"chaser.chk", "chunk-000000.000000", "index/indexmap", "index/table"})
    ASSERT_TRUE(store->copyFile(file("f", key), prefix + "/" + key).ok());
  ASSERT_TRUE(store->copyFile(file("f", "other"), prefix + "-other/x").ok());
  // The lock objects of runs are no files of the backup: not listed, and not deleted with them.
  const std::vector<std::string> locks = {prefix + "/.vantry-cli-lock", prefix + "/index/.vantry-cli-lock"};
  for (const std::string& key : locks) ASSERT_TRUE(store->copyFile(file("lock", "{}"), key).ok());

  std::vector<std::string> direct = {prefix + "/chaser.chk", prefix + "/chunk-000000.000000"};
  for (const std::string& p : {prefix, prefix + "/"}) {
    auto listed = store->listFiles(p);
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(*listed, direct) << p;
  }
  auto index = store->listFiles(prefix + "/index");
  ASSERT_TRUE(index.ok());
  EXPECT_EQ(*index, (std::vector<std::string>{prefix + "/index/indexmap", prefix + "/index/table"}));

  ASSERT_TRUE(store->deleteFiles(prefix + "/").ok());
  EXPECT_TRUE(store->listFiles(prefix)->empty());
  EXPECT_TRUE(store->listFiles(prefix + "/index")->empty());
  // A prefix that merely starts with the same characters is another directory.
  EXPECT_EQ(*store->listFiles(prefix + "-other"), std::vector<std::string>{prefix + "-other/x"});
  for (const std::string& key : locks) EXPECT_EQ(*store->getMD5(key), md5Hex("{}")) << key;
}

// A lock object that another run took over (after this run's had expired, as a long stall of
// the renewals would let it) is noticed at the next renewal: the lock counts as lost, and this
// run leaves the other's object alone when it ends.
TEST_F(StoreS3rver, ALockTakenOverByAnotherRunIsNoticedAsLost) {
  settings.lockTiming.lifetime = std::chrono::seconds(1);
  remake();
  auto lock = store->lock(true);
  ASSERT_TRUE(lock.ok()) << lock.message();
  EXPECT_TRUE((*lock)->Held().ok());
  auto config = s3::LoadClientConfig("us-east-1", s3::FixedCredentials({settings.AwsAccessKeyId, settings.AwsSecretKey, "", {}}));
  ASSERT_TRUE(config.ok());
  s3::Client client(*config);
  const std::string key = prefix + "/.vantry-cli-lock";
  const std::string other = s3::EncodeLockRecord({"another-run", "elsewhere", 4242, 1714557600, 4102444800});
  ASSERT_TRUE(client.PutSmallObject(settings.S3Bucket, key, other, false).ok());
  Status held;
  for (int i = 0; i < 100 && held.ok(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    held = (*lock)->Held();
  }
  EXPECT_EQ(held.message(), "the lock of the backup prefix " + prefix + " in bucket " + settings.S3Bucket +
                                " [s3] was lost while the run went on: its lock object " + key +
                                " was taken by process 4242 on host elsewhere, started 2024-05-01T10:00:00Z");
  lock = Status::Error("released");
  auto left = client.GetSmallObject(settings.S3Bucket, key);
  ASSERT_TRUE(left.ok() && left->found);
  EXPECT_EQ(left->body, other);
  auto index = client.GetSmallObject(settings.S3Bucket, prefix + "/index/.vantry-cli-lock");
  EXPECT_TRUE(index.ok() && !index->found) << "this run's own lock object is removed";
}

TEST_F(StoreS3rver, ListingsAndDeletionsBeyondOnePageOfKeys) {
  // More keys than one page holds (1000): the listing follows continuation tokens and the
  // deletion sends one request per page.
  const int count = 1234;
  auto config = s3::LoadClientConfig("us-east-1", s3::FixedCredentials({settings.AwsAccessKeyId, settings.AwsSecretKey, "", {}}));
  ASSERT_TRUE(config.ok());
  s3::Client client(*config);
  std::vector<std::string> keys;
  for (int i = 0; i < count; ++i) keys.push_back(prefix + "/" + Format("f%05d", i));
  std::vector<std::jthread> writers;
  std::atomic<int> next{0}, failures{0};
  for (int t = 0; t < 16; ++t)
    writers.emplace_back([&] {
      for (int i = next++; i < count; i = next++)
        if (!client.PutObject(settings.S3Bucket, keys[size_t(i)], "x", "ndThYSaMgDT1yFZOFVxnpg==", {}).ok()) ++failures;
    });
  writers.clear();
  ASSERT_EQ(failures, 0);

  auto listed = store->listFiles(prefix);
  ASSERT_TRUE(listed.ok()) << listed.message();
  EXPECT_EQ(*listed, keys);
  ASSERT_TRUE(store->deleteFiles(prefix).ok());
  EXPECT_TRUE(store->listFiles(prefix)->empty());
}

TEST_F(StoreS3rver, RenameCarriesTheChecksumAndLeavesNothingBehind) {
  std::string content = test::RandomBytes(6 << 20, 3);
  ASSERT_TRUE(store->copyFile(file("a", content), prefix + "/a.updated").ok());
  ASSERT_TRUE(store->copyFile(file("b", "old"), prefix + "/a").ok());
  ASSERT_TRUE(store->renameFile(prefix + "/a.updated", prefix + "/a").ok());
  EXPECT_EQ(*store->getMD5(prefix + "/a"), md5Hex(content));
  EXPECT_EQ(store->getMD5(prefix + "/a.updated").status().kind(), StatusKind::NotFound);
  EXPECT_EQ(*store->listFiles(prefix), std::vector<std::string>{prefix + "/a"});
  std::string restored = MakeTempDir("s3-restored");
  ASSERT_TRUE(store->retrieveFile(prefix + "/a", restored).ok());
  EXPECT_TRUE(ReadFile(restored + "/a") == content);

  // Nothing to rename, nothing to delete, nothing to download: errors, not crashes.
  EXPECT_FALSE(store->renameFile(prefix + "/missing", prefix + "/b").ok());
  EXPECT_FALSE(store->retrieveFile(prefix + "/missing", local).ok());
  EXPECT_TRUE(store->deleteFile(prefix + "/a").ok());
  EXPECT_EQ(store->getMD5(prefix + "/a").status().kind(), StatusKind::NotFound);
}

}  // namespace
}  // namespace vantry
