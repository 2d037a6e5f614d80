// admin s3_verify and azure_verify run as the operator runs them, against s3rver and Azurite: a
// good backup passes and is left as it was; each kind of damage made behind the tool's back is
// reported by name; a read that breaks off and a store that refuses reads end in exit code 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>

#include "base/base64.h"
#include "base/hex.h"
#include "base/slash_path.h"
#include "base/strings.h"
#include "cloud/azure/blob_client.h"
#include "cloud/s3/s3_client.h"
#include "support/azurite.h"
#include "support/db_writer.h"
#include "support/fault_proxy.h"
#include "support/run_cli.h"
#include "support/test_services.h"

namespace vantry::test {
namespace {

// Backs up a small database into a local S3 or Azure server, reads the stored files back through a
// client of its own, and compares what the tool prints, logs and returns with text built from
// those bytes. Store hides the two services behind common names, so the fixture StoreVerify can
// run one test body on both. A test calls backup() first, may then change files through Put and
// Delete, and calls verify() after that; snapshots from All() show whether the verify wrote
// anything. The last tests do without the fixture.
const std::string kPass = "\x1b[1;32m \u221a\n\x1b[0m";
const std::string kFail = "\x1b[1;31m X\n\x1b[0m";
const std::string kWarn = "\x1b[1;33m ?\n\x1b[0m";

// Both newlines sit inside the colour codes, so a heading is compared with its blank line before
// it and the reset after the final newline.
std::string heading(const std::string& text) { return "\x1b[1;34m\n" + text + "\n\x1b[0m"; }
// A problem's line as the log file holds it; on standard error it comes in its colour.
std::string errorLine(const std::string& text) { return "[error] " + text + "\n"; }
std::string warningLine(const std::string& text) { return "[warning] " + text + "\n"; }
// Picks the colour from the level at the start of the line, red for an error and yellow for
// anything else. The line brings its own newline, so "[error] x\n" ends with the newline first and
// the reset code after it.
std::string onConsole(const std::string& line) {
  return (StartsWith(line, "[error]") ? "\x1b[1;31m" : "\x1b[1;33m") + line + "\x1b[0m";
}

// Builds the record once without data to learn its fixed overhead, then fills the rest, so the
// result is exactly `size` bytes long. The size must be at least that overhead: a smaller one
// makes the difference negative, which turns into a huge length when cast to size_t.
std::string recordOfSize(int64_t size, const std::string& stream) {
  Prepare p;
  p.stream = stream;
  int64_t base = int64_t(PrepareRecord(p).size());
  p.data = RandomBytes(size_t(size - base), uint64_t(size));
  return PrepareRecord(p);
}

// A stored file: its bytes and its metadata (names lower-cased).
struct Stored {
  std::string bytes;
  std::map<std::string, std::string> metadata;
  // Compares bytes and metadata alike, so two maps from All() are equal only if no file was added,
  // removed, rewritten with other content or given other metadata.
  bool operator==(const Stored&) const = default;
};

using Files = std::map<std::string, Stored>;

// The files of one backup in a store, named "data/NAME" or "index/NAME" whatever the store.
class Store {
 public:
  virtual ~Store() = default;
  // Reads everything back from the service at each call. The result is a snapshot that later Put
  // and Delete calls do not change.
  virtual std::map<std::string, Stored> All() = 0;
  // Stores the bytes and metadata as given and recomputes no checksum in the metadata. That lets a
  // test store damaged bytes beside the checksum of the good ones.
  virtual void Put(const std::string& name, const Stored& file) = 0;
  virtual void Delete(const std::string& name) = 0;
  // The options of the command word ("s3" or "azure") that name the backup.
  virtual std::vector<std::string> Options() = 0;
  virtual std::string Kind() = 0;
  // The identifier the tool shows for a file.
  virtual std::string Identifier(const std::string& name) = 0;
  virtual std::map<std::string, std::string> Env() = 0;
};

class S3Store final : public Store {
 public:
  // Takes the prefix without a trailing slash; key() and All() add the slash themselves.
  S3Store(const TestService& svc, std::string prefix) : prefix_(std::move(prefix)) {
    endpoint_ = svc.Get("S3RVER_ENDPOINT");
    bucket_ = svc.Get("S3RVER_BUCKET");
    access_ = svc.Get("S3RVER_ACCESS_KEY");
    secret_ = svc.Get("S3RVER_SECRET_KEY");
    // The lookup function answers for the endpoint variable alone and gives an empty string for
    // other names, so the test's own client does not pick up AWS settings from the machine.
    auto config = s3::LoadClientConfig("us-east-1", s3::FixedCredentials({access_, secret_, "", {}}),
                                       [&](const std::string& name) { return name == "AWS_ENDPOINT_URL_S3" ? endpoint_ : ""; });
    EXPECT_TRUE(config.ok()) << config.message();
    client_ = std::make_unique<s3::Client>(*config);
  }
  // Fetches one page of the listing and follows no continuation, so the files under a prefix have
  // to fit into a single page. A backup of this fixture has nine.
  std::map<std::string, Stored> All() override {
    std::map<std::string, Stored> all;
    // The slash after the prefix matters: without it, the listing for a prefix ending in "-1"
    // would also return the keys of one ending in "-10".
    s3::Client::ListRequest req{bucket_, prefix_ + "/", "", "", 0};
    auto page = client_->ListObjectsV2(req);
    EXPECT_TRUE(page.ok()) << page.message();
    if (!page.ok()) return all;
    for (const std::string& key : page->keys) {
      auto body = client_->GetSmallObject(bucket_, key);
      auto head = client_->HeadObject(bucket_, key);
      EXPECT_TRUE(body.ok() && head.ok());
      // Undoes key(). With the prefix "verify/x-1" the first 11 characters go, so
      // "verify/x-1/index/p1" becomes "index/p1", while "verify/x-1/writer.chk" becomes
      // "writer.chk" and gets "data/" put before it.
      std::string name = key.substr(prefix_.size() + 1);
      all[StartsWith(name, "index/") ? name : "data/" + name] = {body->body, head->metadata};
    }
    return all;
  }
  void Put(const std::string& name, const Stored& file) override {
    s3::Metadata metadata(file.metadata.begin(), file.metadata.end());
    // The digest sent with the request is that of the bytes being stored now. A damaged file is
    // therefore a consistent upload as far as the service can tell, and only the metadata still
    // speaks of the old content.
    auto digest = Md5Bytes(file.bytes);
    Status st = client_->PutObject(bucket_, key(name), file.bytes, Base64Encode(digest), metadata);
    EXPECT_TRUE(st.ok()) << st.message();
  }
  void Delete(const std::string& name) override { EXPECT_TRUE(client_->DeleteObject(bucket_, key(name)).ok()); }
  // Keeps strict pairs of flag and value. Tests that replace or drop a credential walk this list
  // and count on that layout.
  std::vector<std::string> Options() override {
    return {"-databasedestination", prefix_, "-s3bucket", bucket_, "-awsregion", "us-east-1",
            "-awsaccesskeyid",      access_, "-awssecretkey", secret_};
  }
  std::string Kind() override { return "s3"; }
  std::string Identifier(const std::string& name) override { return key(name); }
  // The endpoint variable sends the tool to the local server, and the second variable keeps the
  // AWS credential lookup from asking the EC2 metadata service.
  std::map<std::string, std::string> Env() override {
    return {{"AWS_ENDPOINT_URL_S3", endpoint_}, {"AWS_EC2_METADATA_DISABLED", "true"}};
  }

 private:
  // Data files lie directly under the prefix and index files under "index/" below it. So
  // "data/writer.chk" loses its five leading characters, while "index/p1" is appended as it is.
  std::string key(const std::string& name) {
    return StartsWith(name, "data/") ? prefix_ + "/" + name.substr(5) : prefix_ + "/" + name;
  }
  std::string endpoint_, bucket_, access_, secret_, prefix_;
  std::unique_ptr<s3::Client> client_;
};

class AzureStore final : public Store {
 public:
  // The client lives in an optional because it can be built only from the result of Create, after
  // the endpoint member has its value.
  AzureStore(std::string endpoint, std::string container)
      : endpoint_(std::move(endpoint)), container_(std::move(container)) {
    auto made = azure::BlobClient::Create(kTestAccount, kTestKey, {endpoint_, 0});
    EXPECT_TRUE(made.ok()) << made.message();
    client_.emplace(std::move(made).value());
  }
  std::map<std::string, Stored> All() override {
    std::map<std::string, Stored> all;
    // One backup spans two containers, the second named after the first with "-index" added. The
    // loop maps each to the directory name the tests use.
    for (const auto& [dir, container] : {std::pair{"data/", container_}, std::pair{"index/", container_ + "-index"}}) {
      auto page = client_->ListBlobs(container, "");
      // A container that cannot be listed counts as empty here, whereas S3Store::All records a
      // test failure when its listing fails.
      if (!page.ok()) continue;
      for (const std::string& blob : page->names) {
        Stored file;
        // The body is handed over in pieces and gathered in file.bytes; the metadata comes back as
        // the result once the read is over.
        auto metadata = client_->GetBlob(container, blob, [&](const char* data, size_t n) {
          file.bytes.append(data, n);
          return true;
        });
        EXPECT_TRUE(metadata.ok()) << metadata.message();
        if (metadata.ok()) file.metadata = {metadata->begin(), metadata->end()};
        all[dir + blob] = file;
      }
    }
    return all;
  }
  // Writes an append blob in three steps: create it empty, add the bytes in order, set the
  // metadata. Creating it over an existing blob drops the old content and metadata, so the
  // metadata has to come last. A failed ASSERT leaves this method only, and the calling test goes
  // on with the failure recorded.
  void Put(const std::string& name, const Stored& file) override {
    auto [container, blob] = split(name);
    ASSERT_TRUE(client_->PutAppendBlob(container, blob).ok());
    // Blocks hold at most 4 MiB and each is sent with the offset where it must land. The chunk of
    // a little over 9 MiB goes up as blocks at 0, 4 MiB and 8 MiB, the last one short. An empty
    // file gets no block at all.
    for (size_t at = 0; at < file.bytes.size(); at += 4 << 20) {
      size_t n = std::min<size_t>(4 << 20, file.bytes.size() - at);
      ASSERT_TRUE(client_->AppendBlock(container, blob, file.bytes.data() + at, n, int64_t(at)).ok());
    }
    // Setting metadata replaces the whole set, so a name that a test erased from the map is gone
    // from the blob too.
    ASSERT_TRUE(client_->SetBlobMetadata(container, blob, {file.metadata.begin(), file.metadata.end()}).ok());
  }
  void Delete(const std::string& name) override {
    auto [container, blob] = split(name);
    EXPECT_TRUE(client_->DeleteBlob(container, blob).ok());
  }
  std::vector<std::string> Options() override {
    return {"-storageaccountname", kTestAccount, "-storageaccountkey", kTestKey, "-databasecontainer", container_};
  }
  std::string Kind() override { return "azure"; }
  // Gives the container and blob joined by a slash. An index file therefore shows its own
  // container, as in "v-x-1-index/p1".
  std::string Identifier(const std::string& name) override {
    auto [container, blob] = split(name);
    return container + "/" + blob;
  }
  std::map<std::string, std::string> Env() override { return {{"AZURE_STORAGE_SERVICE_ENDPOINT", endpoint_}}; }
  void SetEndpoint(const std::string& endpoint) { endpoint_ = endpoint; }

 private:
  // Looks for "index/" only and cuts five characters from whatever else it gets, so a name without
  // "data/" in front would lose part of itself.
  std::pair<std::string, std::string> split(const std::string& name) {
    if (StartsWith(name, "index/")) return {container_ + "-index", name.substr(6)};
    return {container_, name.substr(5)};
  }
  std::string endpoint_, container_;
  std::optional<azure::BlobClient> client_;
};

// A database that verify_db passes: chunk 0 large enough for several ranged reads (and a
// multipart upload), chunk 1 completed, chunk 2 the last and still being written, two PTables.
class StoreVerify : public ::testing::TestWithParam<std::string> {
 public:
  // Writes the local database first and then chooses the store, which starts empty: nothing is
  // uploaded until a test calls backup().
  void SetUp() override {
    root = MakeTempDir("store-verify");
    DbWriter db(root + "/db");
    db.WriteChunk(0, CompletedChunk(0, 0, {recordOfSize(9 << 20, "a")}));
    db.WriteChunk(1, CompletedChunk(1, 1, {recordOfSize(200, "b")}));
    ChunkWriter last(2);
    last.Append(recordOfSize(500, "c"));
    // The end of the only record in chunk 2, as a position in the whole log. The writer and chaser
    // checkpoints and both positions of the index map use it, so they all point at a real record
    // end.
    const int64_t end = last.EndPosition();
    db.WriteChunk(2, last.Finish(false));
    // The truncate checkpoint of -1 means that no truncation is pending; a position of 0 or more
    // would add a warning to each verify.
    db.WriteCheckpoints(end, end, -1);
    db.WritePTable("p1", RandomBytes(100000, 7));
    db.WritePTable("p2", std::string(50, '2'));
    db.WriteIndexMap(IndexMapText(2, end, end, {{0, 0, "p1"}, {1, 0, "p2"}}));

    // For a parameterised test the name ends in "/s3" or "/azure". That part is cut off and the
    // rest reduced to lower-case letters, digits and hyphens, the characters an Azure container
    // name may have.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    name = ToLower(name.substr(0, name.find('/')));
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    if (GetParam() == "s3") {
      REQUIRE_TEST_SERVICE(svc, "s3rver");
      // The counter goes up with each fixture in the process, so no two tests of a run share a
      // prefix or container and none sees the files another has stored.
      store = std::make_unique<S3Store>(svc, "verify/" + name + "-" + std::to_string(++runs));
    } else {
      REQUIRE_AZURITE();
      azureEndpoint = azurite.endpoint;
      // Container names may have at most 63 characters. "v-", 40 characters of the test name, a
      // hyphen, the counter and the "-index" of the second container come to 49 plus the digits of
      // the counter. Test names that become equal when cut still differ by the counter.
      store = std::make_unique<AzureStore>(azurite.endpoint, "v-" + name.substr(0, 40) + "-" + std::to_string(++runs));
    }
  }

  // Runs `admin KIND_WORD` with the given arguments first and the store's options after them. The
  // working directory is root, which is where the tool leaves verify_db.error.log for the tests to
  // read.
  RunResult run(const std::string& word, std::vector<std::string> args) {
    std::vector<std::string> all = {"admin", store->Kind() + "_" + word};
    all.insert(all.end(), args.begin(), args.end());
    for (const auto& a : store->Options()) all.push_back(a);
    RunOptions options;
    options.cwd = root;
    options.env = store->Env();
    // With HOME in the temporary directory, settings kept in the home directory of whoever runs
    // the tests are not found.
    options.env["HOME"] = root;
    // The machine's own AWS settings (a CA bundle, a profile) stay out of the run.
    options.unsetEnv = {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE",
                        "AWS_CA_BUNDLE", "AWS_ENDPOINT_URL", "AWS_SHARED_CREDENTIALS_FILE", "AWS_CONFIG_FILE"};
    return RunCli(all, options);
  }
  // The ASSERT returns from this helper, not from the test: after a failed backup the test is
  // marked as failed but its next lines still run.
  void backup() {
    RunResult r = run("backup", {"-databasesource", root + "/db", "-y"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  }
  RunResult verify(std::vector<std::string> extra = {}) { return run("verify", std::move(extra)); }
  std::string id(const std::string& name) { return store->Identifier(name); }

  std::string root, azureEndpoint;
  // Each parameterised test returns at once while this is null, so a SetUp that ended before
  // choosing a store leads to no null dereference.
  std::unique_ptr<Store> store;
  static inline int runs = 0;
};

// Checks the metadata the backup wrote before it trusts the verify, then compares the whole
// output, so one extra, missing or reordered line is enough to fail.
TEST_P(StoreVerify, AGoodBackupPassesAndIsLeftAsItWas) {
  if (!store) return;
  backup();
  const auto before = store->All();
  // Three checkpoints, three chunks, the index map and two PTables.
  ASSERT_EQ(before.size(), 9u);
  for (const auto& [name, file] : before) {
    // Azure metadata names must be valid identifiers and cannot contain hyphens, hence the same
    // name written without them.
    const std::string key = store->Kind() == "s3" ? "vantry-cli-content-md5" : "vantryclicontentmd5";
    ASSERT_TRUE(file.metadata.count(key)) << name;
    EXPECT_EQ(file.metadata.at(key), Md5Hex(file.bytes)) << name;
  }
  RunResult r = verify();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The summary counts each stored byte once, although a file takes part in its own check and
  // again in the comparison with the upload.
  uint64_t bytes = 0;
  for (const auto& [name, file] : before) bytes += file.bytes.size();
  std::string setup = store->Kind() == "s3" ? "[s3] AWS credentials provided by command line\n"
                                            : "[azure] setting up storage client\n";
  // The order here is the order in which the tool reports: checkpoints, chunks, index files.
  // Looping over `before` would not do, since a map sorts chaser.chk ahead of writer.chk.
  std::string uploads;
  for (const char* name : {"data/writer.chk", "data/chaser.chk", "data/truncate.chk", "data/chunk-000000.000000",
                           "data/chunk-000001.000000", "data/chunk-000002.000000", "index/indexmap", "index/p1",
                           "index/p2"})
    uploads += id(name) + kPass;
  EXPECT_EQ(r.out, setup + heading("Finding last chunk number") +
                       "Last chunk number: 2" + kPass + heading("Verifying integrity of checkpoints") +
                       "writer.chk checkpoint" + kPass + "chaser.chk checkpoint" + kPass +
                       "truncate.chk checkpoint" + kPass + heading("Verifying integrity of chunks") +
                       "chunk-000000.000000" + kPass + "chunk-000001.000000" + kPass + "chunk-000002.000000" +
                       kPass + heading("Verifying integrity of index files") + "indexmap" + kPass +
                       "indexmap prepare checkpoint" + kPass + "indexmap commit checkpoint" + kPass + "p1" +
                       kPass + "p2" + kPass + heading("Verifying the stored files against what was uploaded") +
                       uploads + heading("Looking for what interrupted runs left in the store") + "leftovers" +
                       kPass + "\x1b[1;32m\nVerification complete. Please check the verify_db.error.log file to "
                               "see if there are any errors.\n\x1b[0m" +
                       "\x1b[1;34m\n9 files and " + std::to_string(bytes) +
                       " bytes read, 0 problems found (0 errors, 0 warnings)\n\x1b[0m");
  EXPECT_TRUE(store->All() == before) << "the verify changed the store";
}

// Each damage made behind the tool's back, and the lines that must name it.
TEST_P(StoreVerify, EachDamageIsReportedByName) {
  if (!store) return;
  // `damage` changes the store and, where the expected text depends on it, the map `all` as well;
  // `lines` then builds the messages from that map. `extra` goes to the verify command, and the
  // exit code is 1 unless a case says otherwise.
  struct Case {
    std::string what;
    std::function<void(Store&, std::map<std::string, Stored>&)> damage;
    std::function<std::vector<std::string>(StoreVerify&, std::map<std::string, Stored>&)> lines;
    std::vector<std::string> extra = {};
    int exitCode = 1;
  };
  // Changes one bit of one byte and leaves the metadata alone. The map is updated too, so that an
  // "Actual checksum" computed from it belongs to the damaged bytes.
  auto flip = [](Store& s, std::map<std::string, Stored>& all, const std::string& name, size_t at) {
    Stored f = all.at(name);
    f.bytes[at] = char(f.bytes[at] ^ 0x20);
    s.Put(name, f);
    all[name] = f;
  };
  // Two metadata entries are told apart: this one records the MD5 of the bytes as uploaded, the
  // next is the file's stored checksum. A mismatch in one is worded differently from a mismatch in
  // the other.
  const std::string contentKey = store->Kind() == "s3" ? "vantry-cli-content-md5" : "vantryclicontentmd5";
  const std::string checksumKey = store->Kind() == "s3" ? "vantry-cli-md5" : "vantryclimd5";
  // Has to be called after the damage: the expected value is the metadata left from the backup,
  // the actual one is computed from the bytes now in the map.
  auto contentMismatch = [&](const std::string& name, std::map<std::string, Stored>& all) {
    return "The bytes of " + id(name) + " do not match its recorded content MD5. Expected checksum: " +
           all.at(name).metadata.at(contentKey) + " Actual checksum: " + Md5Hex(all.at(name).bytes) + ".";
  };
  const std::vector<Case> cases = {
      {"a flipped byte in a completed chunk",
       [&](Store& s, Files& all) { flip(s, all, "data/chunk-000000.000000", 5 << 20); },
       [&](StoreVerify& t, Files& all) {
         // A completed chunk ends with a 16-byte MD5 of everything before it. The flipped byte at
         // 5 MiB lies in the record data, so those 16 bytes still hold the old hash. The damage
         // shows twice: against the chunk's own hash and against the MD5 recorded at upload.
         const std::string& bytes = all.at("data/chunk-000000.000000").bytes;
         return std::vector<std::string>{
             errorLine("MD5 checksum error for chunk: " + t.id("data/chunk-000000.000000") +
                       ". Expected checksum: " + HexEncode(bytes.substr(bytes.size() - 16)) +
                       " Actual checksum: " + Md5Hex(bytes.substr(0, bytes.size() - 16)) + "."),
             errorLine(contentMismatch("data/chunk-000000.000000", all))};
       }},
      {"a flipped byte in the last chunk", [&](Store& s, Files& all) { flip(s, all, "data/chunk-000002.000000", 300); },
       [&](StoreVerify&, Files& all) {
         // The last chunk is still being written and has no hash of its own to check, so the
         // recorded content MD5 is what reveals this damage. Byte 300 lies inside its 500-byte
         // record, clear of the length fields that the checkpoint checks read.
         return std::vector<std::string>{errorLine(contentMismatch("data/chunk-000002.000000", all))};
       }},
      {"a truncated object",
       [&](Store& s, Files& all) {
         // Cuts the file from 100000 to 60000 bytes while its metadata still describes the full
         // length.
         all["index/p1"].bytes.resize(60000);
         s.Put("index/p1", all["index/p1"]);
       },
       [&](StoreVerify&, Files& all) {
         return std::vector<std::string>{errorLine(contentMismatch("index/p1", all))};
       }},
      {"a stored checksum that does not match",
       [&](Store& s, Files& all) {
         // A well-formed value of 32 hex digits that is not the file's MD5. The bytes and the
         // content MD5 stay right, so the stored checksum is the one thing that is wrong.
         all["index/p2"].metadata[checksumKey] = std::string(32, '0');
         s.Put("index/p2", all["index/p2"]);
       },
       [&](StoreVerify& t, Files& all) {
         return std::vector<std::string>{errorLine("The stored checksum of " + t.id("index/p2") +
                                                   " does not match its content. Expected checksum: " +
                                                   std::string(32, '0') + " Actual checksum: " +
                                                   Md5Hex(all.at("index/p2").bytes) + ".")};
       }},
      {"a file stored without a checksum",
       [&](Store& s, Files& all) {
         all["index/indexmap"].metadata.erase(checksumKey);
         s.Put("index/indexmap", all["index/indexmap"]);
       },
       [&](StoreVerify& t, Files&) {
         return std::vector<std::string>{errorLine(t.id("index/indexmap") + " is stored without a checksum.")};
       }},
      {"an object swapped with another",
       [&](Store& s, Files& all) {
         // Each file travels with its own metadata, so its bytes still agree with the recorded
         // checksums. The chunk number inside the header is what gives the swap away. The map
         // keeps the original places, which is why the second Put can still read chunk 0 from it.
         s.Put("data/chunk-000000.000000", all.at("data/chunk-000001.000000"));
         s.Put("data/chunk-000001.000000", all.at("data/chunk-000000.000000"));
       },
       [&](StoreVerify&, Files&) {
         return std::vector<std::string>{
             errorLine("The chunk: chunk-000000.000000 has unexpected chunk start number: 1 instead of 0."),
             errorLine("The chunk: chunk-000001.000000 has unexpected chunk start number: 0 instead of 1.")};
       }},
      {"a missing PTable", [&](Store& s, Files&) { s.Delete("index/p2"); },
       [&](StoreVerify&, Files&) {
         return std::vector<std::string>{errorLine("Failed to open PTable file: p2. details: the store holds no such file")};
       }},
      {"a missing checkpoint", [&](Store& s, Files&) { s.Delete("data/chaser.chk"); },
       [&](StoreVerify& t, Files&) {
         return std::vector<std::string>{errorLine("the checkpoint file " + t.id("data/chaser.chk") +
                                                   " is missing from the store: a restore needs it")};
       }},
      {"a gap in the chunk files", [&](Store& s, Files&) { s.Delete("data/chunk-000001.000000"); },
       [&](StoreVerify&, Files&) {
         // After chunk 0 the verify expects chunk 1 and meets chunk 2, which gives one line for
         // the break and one for the missing number.
         return std::vector<std::string>{
             errorLine("Chunk continuity error for chunk: chunk-000002.000000. Expected chunk start number: 1 but "
                       "found: 2."),
             errorLine("It appears that the following chunk is missing: 1.")};
       }},
      {"a leftover of an interrupted run",
       [&](Store& s, Files& all) {
         // The two services get different names for what an interrupted run leaves. The content is
         // a good copy of chunk 1, so the name alone must cause the report.
         s.Put(s.Kind() == "s3" ? "data/chunk-000001.000000.updated" : "data/chunk-000001.000000.uploading",
               all.at("data/chunk-000001.000000"));
       },
       [&](StoreVerify& t, Files&) {
         // This is only a warning, which leaves the exit code at 0 by itself. The case passes
         // -treatwarningsaserrors to get the default 1.
         return t.store->Kind() == "s3"
                    ? std::vector<std::string>{warningLine(t.id("data/chunk-000001.000000.updated") +
                                                           " is a temporary copy left by an interrupted differential "
                                                           "backup.")}
                    : std::vector<std::string>{warningLine(t.id("data/chunk-000001.000000.uploading") +
                                                           " is the staging blob of an upload that did not finish.")};
       },
       {"-treatwarningsaserrors"}},
      {"a backup made before the content MD5 was recorded",
       [&](Store& s, Files& all) {
         // Erases the entry from each file and stores the file again. The result is one warning
         // with the count of nine instead of nine warnings, and the exit code stays 0.
         for (auto& [name, file] : all) {
           file.metadata.erase(contentKey);
           s.Put(name, file);
         }
       },
       [&](StoreVerify&, Files&) {
         return std::vector<std::string>{warningLine(
             "9 stored files carry no content MD5 (they were stored by an earlier version): their bytes cannot be "
             "checked against the upload.")};
       },
       {}, 0},
  };
  // All cases share one store, so each begins with a new backup, which has to put right what the
  // case before damaged, deleted or added.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    backup();
    auto all = store->All();
    c.damage(*store, all);
    // Taken from the store and not from `all`, because the cases that swap, delete or add a file
    // leave the map as it was.
    const auto damaged = store->All();
    RunResult r = verify(c.extra);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    const std::string log = ReadFile(root + "/verify_db.error.log");
    // Looks for the expected lines only; further messages about the same damage do not fail a
    // case.
    for (const std::string& line : c.lines(*this, all)) {
      EXPECT_NE(r.err.find(onConsole(line)), std::string::npos) << line << "\n" << r.err;
      // In the log a date comes before the level, so the search starts at the bracket that closes
      // the level: "[error] text\n" is looked for as "] text\n". The log in root serves all the
      // cases, so it may hold lines of earlier ones as well.
      EXPECT_NE(log.find("] " + line.substr(line.find(' ') + 1)), std::string::npos) << line;
    }
    EXPECT_TRUE(store->All() == damaged) << "the verify changed the store";
  }
}

// No backup() call here. S3 answers the listing of an unused prefix with an empty page, while
// Azure has no container to list and answers 404, hence the two messages.
TEST_P(StoreVerify, NoBackupUnderTheNameIsAnError) {
  if (!store) return;
  RunResult r = verify();
  EXPECT_EQ(r.exitCode, 1);
  // The "x" is a dummy last part that path::dir removes again, leaving the prefix on S3 and the
  // container name on Azure.
  const std::string data = path::dir(id("data/x"));
  EXPECT_NE(r.err.find(onConsole(store->Kind() == "s3"
                           ? errorLine("No chunks found in: " + data + " [s3]. Are you sure it's the correct path?")
                           : errorLine("Failed to list " + data + " [azure]. details: List Blobs " + data +
                                       " failed. HTTP Status: 404 The specified container does not exist. "
                                       "(ContainerNotFound)"))),
            std::string::npos)
      << r.err;
}

// Credentials the store refuses: the listing fails, exit code 1, and the secret shows nowhere.
TEST_P(StoreVerify, RefusedCredentialsAreAnError) {
  if (!store) return;
  if (store->Kind() == "s3") GTEST_SKIP() << "s3rver accepts any secret key";
  backup();
  std::vector<std::string> options = store->Options();
  const std::string wrong = "d3Jvbmcta2V5LWZvci10aGUtdGVzdHM=";
  // Overwrites the value that follows the key's flag. Stopping one short of the end keeps i + 1
  // inside the list.
  for (size_t i = 0; i + 1 < options.size(); ++i)
    if (options[i] == "-awssecretkey" || options[i] == "-storageaccountkey") options[i + 1] = wrong;
  // Builds the command by hand, because the fixture's run() would append the store's good options.
  std::vector<std::string> all = {"admin", store->Kind() + "_verify"};
  all.insert(all.end(), options.begin(), options.end());
  RunOptions run;
  run.cwd = root;
  run.env = store->Env();
  run.unsetEnv = {"AWS_CA_BUNDLE", "AWS_PROFILE", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY"};
  RunResult r = RunCli(all, run);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("[error] Failed to list " + path::dir(id("data/x")) + " [" + store->Kind() + "]. details: "),
            std::string::npos)
      << r.err;
  // Searches standard output, standard error and the log together for the key that was passed.
  EXPECT_EQ((r.out + r.err + ReadFile(root + "/verify_db.error.log")).find(wrong), std::string::npos);
}

// The Azure verify finds its account and key where the other Azure commands do.
TEST_P(StoreVerify, TheAzureVerifyTakesTheCredentialsOfTheEnvironment) {
  if (!store) return;
  if (store->Kind() != "azure") GTEST_SKIP() << "the S3 chain has tests of its own";
  backup();
  std::vector<std::string> options = store->Options();
  std::vector<std::string> all = {"admin", "azure_verify"};
  // Steps over the options in pairs and drops the account and the key with their flags, so the
  // container is all that the command line still names.
  for (size_t i = 0; i < options.size(); i += 2)
    if (options[i] != "-storageaccountname" && options[i] != "-storageaccountkey")
      all.insert(all.end(), {options[i], options[i + 1]});
  RunOptions run;
  run.cwd = root;
  run.env = store->Env();
  run.env["AZURE_STORAGE_ACCOUNT"] = kTestAccount;
  run.env["AZURE_STORAGE_KEY"] = kTestKey;
  RunResult r = RunCli(all, run);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // The output has to say which variable the key came from, and the check after it makes sure the
  // key itself is not printed.
  EXPECT_NE(r.out.find("[azure] using the storage account key in AZURE_STORAGE_KEY\n"), std::string::npos) << r.out;
  EXPECT_EQ((r.out + r.err).find(kTestKey), std::string::npos);
}

// The generator makes the parameter the suffix of each test name. SetUp treats "s3" as S3 and any
// other value as Azure, so a third store would need a branch there.
INSTANTIATE_TEST_SUITE_P(Stores, StoreVerify, ::testing::Values("s3", "azure"),
                         [](const auto& info) { return info.param; });

// Leaves out required options and expects one message that counts and lists them in a fixed order,
// not a stop at the first.
TEST(StoreVerifyOptions, RequiredOptionsAreReportedTogether) {
  auto r = RunCli({"admin", "s3_verify"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, Colored("3 errors occurred:\n\t* databasedestination is a required field\n\t* s3bucket is a "
                           "required field\n\t* awsregion is a required field\n\n") +
                       "\n");
  r = RunCli({"admin", "azure_verify", "-databasecontainer", "c"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, Colored("2 errors occurred:\n\t* storageaccountname is a required field\n\t* storageaccountkey is "
                           "a required field\n\n") +
                       "\n");
}

// Reads that break off half-way are read again; a store that lists its blobs and refuses every
// read ends the verify with the object named.
TEST(StoreVerifyFaults, BrokenAndRefusedReads) {
  REQUIRE_AZURITE();
  const std::string root = MakeTempDir("store-verify-faults");
  DbWriter db(root + "/db");
  // One record of 3 MiB gives the read of chunk 0 enough length to break off part-way.
  db.WriteChunk(0, CompletedChunk(0, 0, {recordOfSize(3 << 20, "a")}));
  ChunkWriter last(1);
  last.Append(recordOfSize(500, "c"));
  db.WriteChunk(1, last.Finish(false));
  db.WriteCheckpoints(last.EndPosition(), last.EndPosition(), -1);
  db.WriteIndexMap(IndexMapText(2, last.EndPosition(), last.EndPosition(), {}));
  const std::vector<std::string> account = {"-storageaccountname", kTestAccount, "-storageaccountkey", kTestKey,
                                            "-databasecontainer", "faults"};
  // Takes the endpoint as an argument, so the backup can go straight to the server and only the
  // verify runs through the proxy.
  auto run = [&](const std::string& word, const std::string& endpoint, std::vector<std::string> extra) {
    std::vector<std::string> args = {"admin", word};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), account.begin(), account.end());
    RunOptions options;
    options.cwd = root;
    options.env = {{"AZURE_STORAGE_SERVICE_ENDPOINT", endpoint}};
    return RunCli(args, options);
  };
  ASSERT_EQ(run("azure_backup", azurite.endpoint, {"-databasesource", root + "/db", "-y"}).exitCode, 0);

  int breaks = 0;
  FaultProxy proxy(azurite.endpoint, [&](const std::string& method, const std::string& target) {
    // The count goes up only for reads of chunk 0, because && skips the increment for other
    // requests. The first such read is cut off and later ones pass.
    bool get = method == "GET" && EndsWith(target, "/chunk-000000.000000");
    return get && ++breaks == 1 ? Fault::BreakBody : Fault::None;
  });
  RunResult r = run("azure_verify", proxy.Url(), {});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // One broken read and one that finishes it. A third would mean that the tool asked for the chunk
  // more often than needed.
  EXPECT_EQ(breaks, 2);
  // Read again from where it broke off, not from its start; the hashes show no byte was lost or doubled.
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex("; reading faults/chunk-000000\\.000000 again from offset [1-9][0-9]* \\(repetition 1 of 3\\)\n")))
      << r.err;

  // Listings carry "comp=list" in their query and still pass, so the verify learns the names of
  // the files and fails only when it reads the first of them, writer.chk.
  proxy.SetRule([](const std::string& method, const std::string& target) {
    return method == "GET" && target.find("comp=list") == std::string::npos ? Fault::Refuse : Fault::None;
  });
  r = run("azure_verify", proxy.Url(), {"-maxretrycount", "1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find(onConsole(errorLine("Failed to read faults/writer.chk. details: Get Blob faults/writer.chk "
                                           "failed. HTTP Status: 500 Injected Fault"))),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace vantry::test
