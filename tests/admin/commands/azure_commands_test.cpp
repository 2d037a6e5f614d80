// admin azure_backup and azure_restore, run as the built binary against Azurite (directly or
// through the fault proxy), compared byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "support/backup_support.h"
#include "base/strings.h"
#include "cloud/azure/blob_client.h"
#include "support/azurite.h"
#include "support/fault_proxy.h"
#include "platform/locks.h"
#include "support/progress_display.h"
#include "support/syscall_trace.h"
#include "support/windows_names.h"

using namespace vantry::test;
using vantry::EndsWith;
using vantry::StartsWith;
namespace fs = std::filesystem;

namespace {

// RequiredOptionsAndHelp compares this text for equality, wrapped by Inf, so the column alignment,
// the blank line before the last paragraph and the missing newline at the end all count. A changed
// option in the command needs the same change here.
const std::string kBackupHelp =
    "Usage: azure_backup [options]\n"
    "  Backs up the Vantry database to the specified container in Azure Blob Storage\n"
    "Options:\n"
    "  -databasesource             The location of the Vantry database\n"
    "  -indexsource                The location of the Vantry index (default: databasesource/index)\n"
    "  -differential               Backup only new or changed files\n"
    "  -deleteextra                Delete extraneous files from the destination (with -differential only)\n"
    "  -storageaccountname         The name of the storage account\n"
    "  -storageaccountkey          The account key of the storage account (found in 'security | access keys' on "
    "azure)\n"
    "  -databasecontainer          The destination container of the database backup\n"
    "  -indexcontainer             The destination container of the index backup (default: "
    "databasecontainer-index)\n"
    "  -maxretrycount              The number of times to retry an upload before cancelling the backup (default: 3)\n"
    "  -y                          Automatically confirm prompt to delete files from the destination directory\n\n"
    "  Please specify the global --serverurl option on the command line to check if there is an ongoing scavenge "
    "before doing the backup";

// The restore knows neither -differential nor -deleteextra, and its text has no closing hint about
// --serverurl. It is compared in full, like the backup's text.
const std::string kRestoreHelp =
    "Usage: azure_restore [options]\n"
    "  Restores an Vantry database from a specified container in Azure Blob Storage\n"
    "Options:\n"
    "  -databasesource             The location of the Vantry database\n"
    "  -indexsource                The location of the Vantry index (default: databasesource/index)\n"
    "  -storageaccountname         The name of the storage account\n"
    "  -storageaccountkey          The account key of the storage account (found in 'security | access keys' on "
    "azure)\n"
    "  -databasecontainer          The container of the database backup\n"
    "  -indexcontainer             The container of the index backup (default: databasecontainer-index)\n"
    "  -maxretrycount              The number of times to retry a download before cancelling the restore (default: 3)\n"
    "  -y                          Automatically confirm prompt to delete the files in the destination folders if "
    "they exist";

// The store's own lines for one file it uploads (the file's name, then the blob's).
std::string uploaded(const std::string& blob, const std::string& container, std::string file = "") {
  // An empty name means that file and blob are called the same. They differ when a changed file
  // goes up beside its stored version: uploaded("indexmap.updated", ci, "indexmap") gives a
  // checksum line for indexmap and an upload line for indexmap.updated.
  if (file.empty()) file = blob;
  return "[azure] computing md5 checksum of " + file + "\n[azure] uploading blob " + blob + " to container " +
         container + "\n[azure] setting blob metadata\n";
}

// Most tests follow one path: database() makes the contents, WriteTree puts them under db,
// backup() sends them to the test's two containers, and restored() reads them back for a
// comparison of the whole tree. The endpoint is an argument of each step, so a test can put a
// FaultProxy in front of Azurite for a single run.
class AzureCommands : public ::testing::Test {
 protected:
  // Runs before each test. GoogleTest builds a new fixture object per test, so the generator, the
  // restore counter and the terminal flag start afresh as well.
  void SetUp() override {
    root = MakeTempDir("vantry-azure-cmd");
    db = root + "/db";
    // The fixed seed gives a test the same file contents on every run, so a failure can be
    // repeated. The contents depend on the order of the draws, and a new draw early in a test
    // changes all later ones.
    rng.seed(11);
    // Each test has containers of its own, named after it.
    container = "t-" + vantry::ToLower(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  // Contents of a small database, keyed by relative path; names under index/ end up in the index
  // container, without that directory. Each call draws new random bytes, so two calls give
  // different chunks and tables: keep the returned map if it is to be compared later.
  std::map<std::string, std::string> database() {
    // The writer position kChunkSize + 2000 lies 2000 bytes into chunk 1, so a backup without a
    // finished chunk 1 is incomplete. index/empty covers a file of zero bytes. There is no
    // truncate.chk here, since the restore makes that one itself.
    return {
        {"chaser.chk", Checkpoint(1000)},
        {"writer.chk", Checkpoint(kChunkSize + 2000)},
        {"chunk-000000.000000", ChunkBytes(0, RandomBytes(rng, 300000), true)},
        {"chunk-000001.000000", ChunkBytes(1, RandomBytes(rng, 5000), true)},
        {"index/indexmap", IndexMapText(2, 1000, 1000, {{0, 0, "ptable-1"}})},
        {"index/empty", ""},
        {"index/ptable-1", PTableBytes(RandomBytes(rng, 70000))},
    };
  }

  // Runs one admin command with the endpoint handed over in the environment, and checks on every
  // run that the account key is in neither output stream. Tests that call RunCli or RunTraced
  // directly do not get this check.
  RunResult run(const std::vector<std::string>& args, const std::string& endpoint) {
    std::vector<std::string> full = {"admin"};
    full.insert(full.end(), args.begin(), args.end());
    RunOptions options;
    options.cwd = root;
    options.env = TempDirEnv(root);
    options.env["AZURE_STORAGE_SERVICE_ENDPOINT"] = endpoint;
    // Read at each call, so a test can do its first runs on a pipe and switch to a terminal for
    // the later ones.
    options.stdoutTerminal = onTerminal;
    RunResult r = RunCli(full, options);
    // EXPECT and not ASSERT, because GoogleTest's fatal assertions return without a value and
    // cannot be used in a function that returns a result.
    EXPECT_EQ(r.out.find(kTestKey), std::string::npos) << "the account key shows on standard output";
    EXPECT_EQ(r.err.find(kTestKey), std::string::npos) << "the account key shows on standard error";
    return r;
  }
  // For tests that start the process themselves, to trace it, kill it or stop it at a question. It
  // sets the same temporary directory and endpoint as run(), but neither the working directory nor
  // the terminal flag.
  RunOptions traceOptions(const std::string& endpoint) const {
    RunOptions options;
    options.env = TempDirEnv(root);
    options.env["AZURE_STORAGE_SERVICE_ENDPOINT"] = endpoint;
    return options;
  }
  // No -indexcontainer is passed, so every run that uses these options falls back to the default,
  // the database container's name plus "-index". The tests build that name by hand in the same
  // way.
  std::vector<std::string> account() const {
    return {"-storageaccountname", kTestAccount, "-storageaccountkey", kTestKey, "-databasecontainer", container};
  }
  // The -y answers the confirmation in advance; a run without it stops at the question, which
  // ARunIsRefusedWhileAnotherLeasesTheContainers makes use of. Extra options go last.
  RunResult backup(const std::string& endpoint, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"azure_backup", "-databasesource", db};
    for (const auto& a : account()) args.push_back(a);
    args.push_back("-y");
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args, endpoint);
  }
  RunResult restore(const std::string& endpoint, const std::string& into) {
    std::vector<std::string> args = {"azure_restore", "-databasesource", into};
    for (const auto& a : account()) args.push_back(a);
    args.push_back("-y");
    return run(args, endpoint);
  }
  // The database as a restore brings it back.
  std::map<std::string, std::string> restored(const std::string& endpoint) {
    // The counter gives each restore a directory of its own (restored-1, restored-2), so files
    // left by an earlier restore in the same test cannot hide one that the later restore failed to
    // write.
    std::string into = root + "/restored-" + std::to_string(++restores);
    RunResult r = restore(endpoint, into);
    // A failed restore is recorded and the tree is read all the same, so the caller's comparison
    // then reports which files are there.
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return ReadTree(into);
  }

  std::string root, db, container;
  std::mt19937_64 rng;
  // Also used by RestoreRefusesBlobsThatDoNotMatchTheirChecksum for its own r-N directories; the
  // numbers only have to differ within one test.
  int restores = 0;
  bool onTerminal = false;  // standard output on a pseudo-terminal
};

// Needs no Azurite: the runs get no endpoint, and they end at their arguments.
TEST_F(AzureCommands, RequiredOptionsAndHelp) {
  // All missing fields are reported together in one message, in this order, and both commands give
  // the same text. Reporting only the first missing field would break the comparison.
  const std::string missing = Err(
      "4 errors occurred:\n\t* databasesource is a required field\n\t* storageaccountname is a required field\n\t"
      "* storageaccountkey is a required field\n\t* databasecontainer is a required field\n\n");
  for (const char* command : {"azure_backup", "azure_restore"}) {
    RunResult r = RunCli({"admin", command});
    EXPECT_EQ(r.exitCode, 1) << command;
    EXPECT_EQ(r.out, "") << command;
    EXPECT_EQ(r.err, missing) << command;
  }
  // Help goes to standard output, yet the exit code is 1, as for a usage error. The long and the
  // short spelling are each tried on one of the commands.
  RunResult help = RunCli({"admin", "azure_backup", "--help"});
  EXPECT_EQ(help.exitCode, 1);
  EXPECT_EQ(help.out, Inf(kBackupHelp));
  help = RunCli({"admin", "azure_restore", "-h"});
  EXPECT_EQ(help.exitCode, 1);
  EXPECT_EQ(help.out, Inf(kRestoreHelp));
}

TEST_F(AzureCommands, FullBackupAndRestore) {
  REQUIRE_AZURITE();
  auto files = database();
  WriteTree(db, files);
  RunResult r = backup(azurite.endpoint);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string c = container, ci = container + "-index";
  // Expected lines for one copied file: source and destination, then the store's own three lines.
  // For index files dir already ends in /index, so index/indexmap appears as the blob indexmap in
  // the index container.
  auto copied = [&](const std::string& dir, const std::string& name, const std::string& to) {
    return Inf("\n" + dir + "/" + name + " -> " + to + "/" + name + " [azure] ") + uploaded(name, to);
  };
  // The whole transcript is compared, so the order is part of the check: checkpoints, then index
  // files, then chunks, by name within each group. The containers are new here, so no "deleting
  // blobs" line follows the two cleaning headings; the second backup below has one.
  EXPECT_EQ(r.out, Out("* Operation Summary") + Inf("- Backup data from " + db + " to " + c + " [azure]") +
                       Inf("- Backup indexes from " + db + "/index to " + ci + " [azure]") +
                       Out("\n* Setting up backup destination") + "[azure] setting up storage client\n" +
                       Out("\n* Cleaning existing files from " + c + " [azure]") +
                       Out("\n* Cleaning existing files from " + ci + " [azure]") +
                       Out("\n* Copying checkpoint files") + copied(db, "chaser.chk", c) +
                       copied(db, "writer.chk", c) + Out("\n* Copying index files") +
                       copied(db + "/index", "empty", ci) + copied(db + "/index", "indexmap", ci) +
                       copied(db + "/index", "ptable-1", ci) + Out("\n* Copying chunk files") +
                       copied(db, "chunk-000000.000000", c) + copied(db, "chunk-000001.000000", c) +
                       Out("\n* Backup successful!"));
  EXPECT_EQ(r.err, "");

  // A second full backup empties the containers first.
  r = backup(azurite.endpoint);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(Out("\n* Cleaning existing files from " + c + " [azure]") +
                       "[azure] deleting blobs in container " + c + "\n"),
            std::string::npos);

  // The backup holds no truncate.chk. A restore writes it with the content of chaser.chk, so the
  // expected tree gets the same copy before it is compared; the later tests do this too.
  files["truncate.chk"] = files["chaser.chk"];
  EXPECT_EQ(restored(azurite.endpoint), files);
}

#ifndef _WIN32
// On a terminal every upload and download shows the progress display. An upload's display ends
// its line before the store's next line; otherwise the output is what a pipe receives.
TEST_F(AzureCommands, TransfersShowTheProgressDisplayOnATerminal) {
  REQUIRE_AZURITE();
  auto files = database();
  // 9 << 20 is 9437184 bytes of random data. The other files fit into a single block, so this is
  // the one transfer here that is made of several.
  files["chunk-000002.000000"] = ChunkBytes(2, RandomBytes(rng, 9 << 20), true);  // three blocks
  WriteTree(db, files);
  const std::string into = root + "/restored";
  ASSERT_EQ(backup(azurite.endpoint).exitCode, 0);  // so that both runs below find the containers filled
  auto piped = backup(azurite.endpoint);
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  auto pipedRestore = restore(azurite.endpoint, into);
  ASSERT_EQ(pipedRestore.exitCode, 0) << pipedRestore.err;
  // Checks the baseline: into a pipe neither command may write a display. Otherwise the text used
  // as the expectation below would already be wrong.
  ASSERT_EQ(SplitProgress(piped.out + pipedRestore.out).displays.size(), 0u);

  onTerminal = true;
  // Returns the result together with the seconds the run took. steady_clock does not jump when the
  // system time is set, so the duration handed to ExpectTransferDisplays stays usable.
  auto timed = [](auto&& f) {
    auto start = std::chrono::steady_clock::now();
    auto r = f();
    return std::make_pair(r, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  };
  auto [r, seconds] = timed([&] { return backup(azurite.endpoint); });
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto shown = SplitProgress(r.out);
  std::string expected = piped.out;
  // Puts a line break before each metadata line, where the upload's display ends its own line. The
  // step of 2 is needed for the loop to end: for a match at 100 the break goes in at 100, the text
  // then starts at 101, and the search goes on at 102, past that start. With a smaller step the
  // same line would be found again and again.
  for (size_t at = 0; (at = expected.find("[azure] setting blob metadata\n", at)) != std::string::npos; at += 2)
    expected.insert(at, "\n");
  EXPECT_EQ(shown.text, expected);
  std::vector<std::string> uploads;
  const std::string c = container, ci = container + "-index";
  // One display per upload, in the order in which the backup sends the files: checkpoints, index
  // files, chunks.
  for (auto [blob, in] : std::vector<std::pair<std::string, std::string>>{
           {"chaser.chk", c}, {"writer.chk", c}, {"empty", ci}, {"indexmap", ci}, {"ptable-1", ci},
           {"chunk-000000.000000", c}, {"chunk-000001.000000", c}, {"chunk-000002.000000", c}})
    uploads.push_back("[azure] uploading blob " + blob + " to container " + in + "\n");
  ExpectTransferDisplays(shown, uploads, seconds);

  // Restores into the same directory as the piped run, because the transcript names it and is
  // compared without any change.
  auto [restored, restoreSeconds] = timed([&] { return restore(azurite.endpoint, into); });
  ASSERT_EQ(restored.exitCode, 0) << restored.err;
  shown = SplitProgress(restored.out);
  EXPECT_EQ(shown.text, pipedRestore.out);
  std::vector<std::string> downloads;
  // Downloads come in another order than uploads: the database container first and then the index
  // container, each by name, so that writer.chk follows the chunks.
  for (auto [blob, in] : std::vector<std::pair<std::string, std::string>>{
           {"chaser.chk", c}, {"chunk-000000.000000", c}, {"chunk-000001.000000", c}, {"chunk-000002.000000", c},
           {"writer.chk", c}, {"empty", ci}, {"indexmap", ci}, {"ptable-1", ci}})
    downloads.push_back("[azure] downloading blob " + blob + " from container " + in + "\n");
  ExpectTransferDisplays(shown, downloads, restoreSeconds);
  files["truncate.chk"] = files["chaser.chk"];
  EXPECT_EQ(ReadTree(into), files);
}
#endif

TEST_F(AzureCommands, DifferentialBackupsUploadOnlyWhatChanged) {
  REQUIRE_AZURITE();
  auto files = database();
  WriteTree(db, files);
  ASSERT_EQ(backup(azurite.endpoint).exitCode, 0);

  // Nothing changed: for each container the lease of the run, taken and given back with the
  // metadata that names the run, Create Container with the listing that looks for leftovers of
  // killed runs; one Get Blob Metadata per file, and no file content sent or received.
  FaultProxy counting(azurite.endpoint);
  // The proxy is built without a fault function and serves only to record what passes through it.
  RunResult r = backup(counting.Url(), {"-differential"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> metadataRequests;
  for (const std::string& c : {container, container + "-index"}) {
    const std::string at = "/" + std::string(kTestAccount) + "/" + c;
    // The two rounds are the taking and the giving back of the lease, each with the same three
    // requests. With Create Container and the listing this makes 8 requests per container, 16 for
    // both, and the 7 files add one HEAD each: 23 in all.
    for (int i = 0; i < 2; ++i)
      metadataRequests.insert(metadataRequests.end(), {"PUT " + at + "?comp=lease&restype=container",
                                                       "GET " + at + "?comp=metadata&restype=container",
                                                       "PUT " + at + "?comp=metadata&restype=container"});
    metadataRequests.push_back("PUT " + at + "?restype=container");
    metadataRequests.push_back("GET " + at + "?restype=container&comp=list");
  }
  // The blob's name is the last part of the path only: index/indexmap is asked for as /indexmap in
  // the index container.
  for (const auto& [name, content] : files) {
    std::string c = StartsWith(name, "index/") ? container + "-index" : container;
    metadataRequests.push_back("HEAD /" + std::string(kTestAccount) + "/" + c + "/" + fs::path(name).filename().string() +
                               "?comp=metadata");
  }
  std::vector<std::string> requests = counting.Requests();
  // Both lists are sorted, so the order of the requests is not checked. Their number is: a request
  // sent once too often, even one that is expected elsewhere, makes the lists differ.
  std::sort(metadataRequests.begin(), metadataRequests.end());
  std::sort(requests.begin(), requests.end());
  EXPECT_EQ(requests, metadataRequests);
  // Fetched again because the copy above has been sorted. The sizes are matched to the requests by
  // position, which works only with the list in its recorded order.
  const std::vector<std::string> received = counting.Requests();
  const std::vector<size_t> sizes = counting.AnswerBodySizes();
  for (size_t i = 0; i < received.size() && i < sizes.size(); ++i) {
    // The listing is left out of the limit, since its answer grows with the number of blobs and
    // says nothing about file content.
    if (received[i].find("comp=list") == std::string::npos) {
      EXPECT_LT(sizes[i], 1024u) << "content sent back for " << received[i];
    }
  }
  EXPECT_EQ(r.out.find("[azure] uploading"), std::string::npos);

  // A changed index file replaces its stored version through the renames, a new chunk is added.
  files["index/indexmap"] = IndexMapText(2, 1500, 1500, {{0, 0, "ptable-1"}});
  // The last argument, false, makes a chunk that is not completed and has no hash in its footer
  // yet. That is why it counts as new again in the third backup, although its bytes have not
  // changed.
  files["chunk-000002.000000"] = ChunkBytes(2, RandomBytes(rng, 4000), false);
  WriteTree(db, files);
  r = backup(azurite.endpoint, {"-differential"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string ci = container + "-index";
  // Each fragment is searched for on its own, so the order between them is not checked. The two
  // renames form one fragment and must follow each other directly: the stored version moves to
  // .old before the new one takes its name.
  for (const std::string& line :
       {Inf("\n" + db + "/index/indexmap -> " + ci + "/indexmap.updated [azure] (updated)") +
            uploaded("indexmap.updated", ci, "indexmap"),
        Inf("\n" + db + "/index/ptable-1 -> " + ci + "/ptable-1 [azure] (skipped)"),
        Inf("\n" + db + "/chunk-000002.000000 -> " + container + "/chunk-000002.000000 [azure] (new)") +
            uploaded("chunk-000002.000000", container),
        Inf("\nrename " + ci + "/indexmap [azure] -> " + ci + "/indexmap.old [azure]") +
            Inf("rename " + ci + "/indexmap.updated [azure] -> " + ci + "/indexmap [azure]"),
        Inf("\ndelete " + ci + "/indexmap.old [azure]")})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\nin:\n" << r.out;

  // The rename carried the new checksum over, so the file is unchanged for the next backup; the
  // chunk without a hash yet is sent again, onto its own name.
  r = backup(azurite.endpoint, {"-differential"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(Inf("\n" + db + "/index/indexmap -> " + ci + "/indexmap [azure] (skipped)")), std::string::npos);
  EXPECT_NE(r.out.find(Inf("\n" + db + "/chunk-000002.000000 -> " + container + "/chunk-000002.000000 [azure] (new)") +
                       uploaded("chunk-000002.000000", container)),
            std::string::npos);

  files["truncate.chk"] = files["chaser.chk"];
  EXPECT_EQ(restored(azurite.endpoint), files) << "no temporary or old blob is left behind";
}

TEST_F(AzureCommands, AFailedUploadIsSentAgainByTheNextDifferentialBackup) {
  REQUIRE_AZURITE();
  auto files = database();
  WriteTree(db, files);
  ASSERT_EQ(backup(azurite.endpoint).exitCode, 0);
  files["index/ptable-2"] = RandomBytes(rng, 5000000);  // two blocks
  WriteTree(db, files);

  // The second block of the new file never lands.
  std::atomic<int> appends{0};  // counted on the proxy's thread
  // Lets the first block of ptable-2 through and refuses every later one. The && keeps other
  // requests from being counted, so appends is the number of blocks tried for this one blob.
  FaultProxy proxy(azurite.endpoint, [&](const std::string& method, const std::string& target) {
    bool append = method == "PUT" && target.find("/ptable-2?comp=appendblock") != std::string::npos;
    return append && ++appends > 1 ? Fault::Refuse : Fault::None;
  });
  const std::string ci = container + "-index";
  // With one repetition allowed, the count runs: block one passes (1), block two is refused (2),
  // its repetition is refused (3), and the run gives up. A higher -maxretrycount would change both
  // the count and the message below.
  RunResult r = backup(proxy.Url(), {"-differential", "-maxretrycount", "1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find(Inf("\n" + db + "/index/ptable-2 -> " + ci + "/ptable-2 [azure] (new)") +
                       "[azure] computing md5 checksum of ptable-2\n[azure] uploading blob ptable-2 to container " +
                       ci + "\n"),
            std::string::npos)
      << r.out;
  // The repetition is announced with its reason and its wait, beside the transcript.
  const std::string failure = "Append Block " + ci + "/ptable-2 failed. HTTP Status: 500 Injected Fault";
  // The reason is the same text in both places, once in the notice of the repetition and once in
  // the final error. Standard error is compared in full, so a second notice would fail the test.
  EXPECT_EQ(MaskLogDates(r.err), "[azure] " + failure + "; trying again in 0.2 seconds (repetition 1 of 1)\n" +
                                     Err("[error] failed to copy index file to destination directory. details: " +
                                         failure) +
                                     Err("[error] backup failed!"));
  EXPECT_EQ(appends, 3) << "one block, then the second block and its one repetition";

  r = backup(azurite.endpoint, {"-differential"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(Inf("\n" + db + "/index/ptable-2 -> " + ci + "/ptable-2 [azure] (new)") +
                       uploaded("ptable-2", ci)),
            std::string::npos)
      << "the blob without checksum is sent again, as new";
  files["truncate.chk"] = files["chaser.chk"];
  EXPECT_EQ(restored(azurite.endpoint), files);
}

TEST_F(AzureCommands, RestoreRepeatsABrokenDownload) {
  REQUIRE_AZURITE();
  auto files = database();
  files["chunk-000001.000000"] = ChunkBytes(1, RandomBytes(rng, 3000000), true);
  WriteTree(db, files);
  ASSERT_EQ(backup(azurite.endpoint).exitCode, 0);

  std::atomic<int> gets{0};  // counted on the proxy's thread
  FaultProxy proxy(azurite.endpoint, [&](const std::string& method, const std::string& target) {
    // Only a target that ends in the blob's name is the download itself; a request with a query,
    // such as the one for the metadata, ends otherwise and is not counted.
    bool get = method == "GET" && EndsWith(target, "/chunk-000001.000000");
    // Only the first download is broken. The restored tree must be complete all the same, and the
    // count of 2 shows that one repetition was enough.
    return get && ++gets == 1 ? Fault::BreakBody : Fault::None;
  });
  files["truncate.chk"] = files["chaser.chk"];
  EXPECT_EQ(restored(proxy.Url()), files);
  EXPECT_EQ(gets.load(), 2);
}

// A restore empties the database only once the store has shown that it holds a backup: a
// container that does not exist leaves the database as it was.
TEST_F(AzureCommands, RestoreFromAMissingContainerLeavesTheDatabase) {
  REQUIRE_AZURITE();
  WriteTree(root + "/live", {{"chaser.chk", "live"}, {"index/indexmap", "map"}});
  RunResult r = restore(azurite.endpoint, root + "/live");
  EXPECT_EQ(r.exitCode, 1);
  // The transcript ends with the setup. The comparison is for equality, so a heading of any later
  // step, such as emptying the directory, would fail the test.
  EXPECT_EQ(r.out, Out("* Operation Summary") + Inf("- Restore data from " + container + " [azure] to " + root + "/live") +
                       Inf("- Restore indexes from " + container + "-index [azure] to " + root + "/live/index") +
                       Out("\n* Setting up restore source") + "[azure] setting up storage client\n");
  EXPECT_EQ(r.err, Err("[error] " + container + " [azure] holds no backup to restore. details: List Blobs " + container +
                       " failed. HTTP Status: 404 The specified container does not exist. (ContainerNotFound)") +
                       Err("[error] restore failed!"));
  EXPECT_EQ(ReadTree(root + "/live"),
            (std::map<std::string, std::string>{{"chaser.chk", "live"}, {"index/indexmap", "map"}}));
}

TEST_F(AzureCommands, RestoreFlushesWhatItWrites) {
  REQUIRE_STRACE();
  REQUIRE_AZURITE();
  WriteTree(db, database());
  ASSERT_EQ(backup(azurite.endpoint).exitCode, 0);
  // Built by hand with "admin" in front, because only run() adds that word and the traced process
  // is not started through it.
  std::vector<std::string> args = {"admin", "azure_restore", "-databasesource", root + "/r"};
  for (const auto& a : account()) args.push_back(a);
  args.push_back("-y");
  // The write calls are traced along with the flushes and renames because the success message is a
  // write too, and the check below needs its place among the other calls.
  TracedRun traced = RunTraced(args, "fsync,fdatasync,rename,write", traceOptions(azurite.endpoint));
  ASSERT_EQ(traced.result.exitCode, 0) << traced.result.err;
  EXPECT_EQ(NotFlushedBefore(traced, root + "/r", "Restore successful!"), std::vector<std::string>{});
}

// Blob names that Windows cannot hold, or that are one file to it, are refused by a restore on
// Windows before anything is emptied; elsewhere they are restored as they are.
TEST_F(AzureCommands, RestoreRefusesNamesTheLocalFileSystemCannotHold) {
  REQUIRE_AZURITE();
  WriteTree(db, database());
  ASSERT_EQ(backup(azurite.endpoint).exitCode, 0);
  vantry::azure::BlobClientOptions options;
  options.endpoint = azurite.endpoint;
  auto client = vantry::azure::BlobClient::Create(azurite.account, azurite.key, options);
  ASSERT_TRUE(client.ok()) << client.message();
  // Makes a blob look like a finished upload: created, filled, then given its checksum. Without
  // the metadata entry the restore would take it for an upload that was cut off, and the test
  // would see a refusal for the wrong reason. The body must not be empty here, as one block is
  // appended in any case.
  auto store = [&](const std::string& blob, const std::string& body) {
    ASSERT_TRUE(client->PutAppendBlob(container, blob).ok());
    ASSERT_TRUE(client->AppendBlock(container, blob, body.data(), body.size(), 0).ok());
    ASSERT_TRUE(client->SetBlobMetadata(container, blob, {{"vantryclimd5", Md5Hex(body)}}).ok());
  };
  const std::string live = root + "/live";
  WriteTree(live, {{"chaser.chk", "live"}});
  // The helper gets the ways to store a blob, delete it and run the restore as functions, so it
  // needs to know nothing of Azure. The live directory has content of its own, which shows whether
  // a refusal came before the emptying.
  ExpectNamesRefusedOnWindows(
      container, "azure", live, store,
      [&](const std::string& name) { ASSERT_TRUE(client->DeleteBlob(container, name).ok()); },
      [&] { return restore(azurite.endpoint, live); }, false);
}

TEST_F(AzureCommands, RestoreRefusesBlobsThatDoNotMatchTheirChecksum) {
  REQUIRE_AZURITE();
  auto files = database();
  WriteTree(db, files);
  ASSERT_EQ(backup(azurite.endpoint).exitCode, 0);
  vantry::azure::BlobClientOptions options;
  options.endpoint = azurite.endpoint;
  auto client = vantry::azure::BlobClient::Create(azurite.account, azurite.key, options);
  ASSERT_TRUE(client.ok()) << client.message();
  // Stores the blob as an upload leaves it: the content appended, and its checksum entry unless none.
  auto store = [&](const std::string& blob, const std::string& body, const std::string* checksum) {
    // Creating an append blob under a name in use replaces the old blob with an empty one and
    // drops its metadata. So a case without a checksum really has none, even where the backup had
    // stored one.
    ASSERT_TRUE(client->PutAppendBlob(container, blob).ok());
    // An empty body has no block to append; the blob just created already has length zero.
    if (!body.empty()) {
      ASSERT_TRUE(client->AppendBlock(container, blob, body.data(), body.size(), 0).ok());
    }
    if (checksum) {
      ASSERT_TRUE(client->SetBlobMetadata(container, blob, {{"vantryclimd5", *checksum}}).ok());
    }
  };
  const std::string chunk = files["chunk-000001.000000"];
  // The last 16 bytes of a completed chunk are its MD5 hash, and the store keeps that hash as the
  // checksum, not one over the whole file.
  const std::string footer = Hex(chunk.substr(chunk.size() - 16));
  // The cut falls into the chunk's data. The restore still takes the last 16 bytes it received as
  // the chunk's hash, here bytes 2984 to 2999, so the error names those as what the bytes give.
  const std::string cut = chunk.substr(0, 3000);
  const std::string chaser = files["chaser.chk"], chaserSum = Md5Hex(chaser);
  std::string other = chaser;
  // One flipped bit keeps the length as it was, so nothing but the checksum can tell the two
  // checkpoints apart.
  other[0] ^= 1;
  const std::string c = container;
  // The end of the error output for cases found only while the files are being fetched. The case
  // refused beforehand ends differently, without the line about the local data directory.
  const std::string failed =
      Err("[error] failed to restore data files to local data directory. details: failed to restore file") +
      Err("[error] restore failed!");
  struct Case {
    std::string what;
    std::string blob;
    std::string body;
    // Without a value the blob is stored with no metadata entry, as an upload leaves it when it
    // breaks off before its last step.
    std::optional<std::string> checksum;
    int exitCode;
    // The complete standard error, compared for equality, so an additional warning fails the case
    // as well.
    std::string err;
  } cases[] = {
      {"a truncated chunk", "chunk-000001.000000", cut, footer, 1,
       Err("[error] " + c + "/chunk-000001.000000 does not match the checksum the store keeps for it (" + footer +
           "): the bytes received give " + Hex(cut.substr(cut.size() - 16))) +
           failed},
      // Refused before anything is emptied: the database needs the chunk.
      {"a chunk whose upload was cut off", "chunk-000001.000000", cut, std::nullopt, 1,
       Err("[error] " + c + " [azure] holds no complete backup to restore: writer.chk points into chunk 1, past the "
           "last chunk file chunk-000000.000000; chunk 1 has no chunk file (chunk-000001.000000); " + c + "/chunk-000001.000000 [azure] is a blob whose upload did not finish (it "
           "has no checksum)") +
           Err("[error] restore failed!")},
      {"a changed checkpoint", "chaser.chk", other, chaserSum, 1,
       Err("[error] " + c + "/chaser.chk does not match the checksum the store keeps for it (" + chaserSum +
           "): the bytes received give " + Md5Hex(other)) +
           failed},
      // Left out: the database does not use it.
      {"a staging blob", "chunk-000000.000000.uploading", chunk, footer, 0,
       Err("[warn] " + c + "/chunk-000000.000000.uploading [azure] is the staging blob of an upload that did not "
           "finish: it is not restored")},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // The pointer leads into the table entry, which outlives the call; a null pointer stands for
    // no checksum.
    store(k.blob, k.body, k.checksum ? &*k.checksum : nullptr);
    RunResult r = restore(azurite.endpoint, root + "/r-" + std::to_string(++restores));
    EXPECT_EQ(r.exitCode, k.exitCode);
    EXPECT_EQ(r.err, k.err);
    // Each case must start from an intact backup. A staging blob was an addition and is deleted;
    // the others replaced a real blob, which is stored again with its content and checksum.
    if (EndsWith(k.blob, ".uploading")) {
      ASSERT_TRUE(client->DeleteBlob(container, k.blob).ok());
    } else {
      // The choice between two sums is enough because the cases replace only chaser.chk and chunk
      // 1. A case for another blob would need its own sum here.
      std::string sum = k.blob == "chaser.chk" ? chaserSum : footer;
      store(k.blob, files[k.blob], &sum);
    }
  }
  files["truncate.chk"] = files["chaser.chk"];
  EXPECT_EQ(restored(azurite.endpoint), files);
}

TEST_F(AzureCommands, ASmallFileIsReadOnceForItsChecksumAndItsUpload) {
  // One read gives the checksum and the block sent, so a checkpoint rewritten meanwhile cannot
  // leave a blob whose checksum describes other bytes.
  REQUIRE_STRACE();
  REQUIRE_AZURITE();
  WriteTree(db, database());
  std::vector<std::string> args = {"admin", "azure_backup", "-databasesource", db};
  for (const auto& a : account()) args.push_back(a);
  args.push_back("-y");
  // Both calls are traced, since a program may open a file through either, depending on its C
  // library.
  TracedRun traced = RunTraced(args, "open,openat", traceOptions(azurite.endpoint));
  ASSERT_EQ(traced.result.exitCode, 0) << traced.result.err;
  // One open per file is the evidence for one read: a separate pass for the checksum would show as
  // a second open. The chunks are not part of this check.
  for (const char* f : {"/chaser.chk", "/writer.chk", "/index/indexmap", "/index/ptable-1", "/index/empty"})
    EXPECT_EQ(traced.Opens(db + f), 1) << f;
}

TEST_F(AzureCommands, ABackupDeletesTheStagingBlobsThatKilledRunsLeft) {
  REQUIRE_AZURITE();
  auto files = database();
  WriteTree(db, files);
  ASSERT_EQ(backup(azurite.endpoint).exitCode, 0);
  const std::string ci = container + "-index";

  // A new table of two blocks: a first run is killed while it uploads the table's own blob, the
  // next while it uploads the replacement of that incomplete blob, under a staging name.
  WriteFile(db + "/index/ptable-2", RandomBytes(rng, 5000000));
  // The order matters. The second run uses the staging name only because the first left an
  // incomplete ptable-2 behind.
  for (const std::string blob : {"ptable-2", "ptable-2.uploading"}) {
    // Touched only inside the proxy's function, whereas stalled is also read by killWhen and so
    // has to be atomic. Both are declared before the proxy, which refers to them and is destroyed
    // first.
    int appends = 0;
    std::atomic<bool> stalled{false};
    FaultProxy proxy(azurite.endpoint, [&](const std::string& method, const std::string& target) {
      // The question mark right after the name keeps the two blobs apart: a block for
      // ptable-2.uploading does not match in the round for ptable-2.
      bool append = method == "PUT" && target.find("/" + blob + "?comp=appendblock") != std::string::npos;
      // The first block passes, so the blob is left with content but no checksum. The second is
      // held back, which keeps the run in mid-upload until it is killed.
      if (!append || ++appends != 2) return Fault::None;
      stalled = true;
      return Fault::Stall;
    });
    std::vector<std::string> args = {"admin", "azure_backup", "-databasesource", db};
    for (const auto& a : account()) args.push_back(a);
    args.insert(args.end(), {"-y", "-differential"});
    RunOptions options = traceOptions(proxy.Url());
    options.killWhen = [&] { return stalled.load(); };
    RunResult killed = RunCli(args, options);
    // 128 + 9 is the usual exit code for an end by signal 9, SIGKILL. Such a run cannot clean up
    // or give back its leases, so they are broken by hand below; otherwise the next run would be
    // refused.
    ASSERT_EQ(killed.exitCode, 128 + 9) << blob << "\n" << killed.out << killed.err;
    // The killed run's leases would end within a minute.
    for (const std::string& c : {container, ci}) ASSERT_TRUE(BreakContainerLease(azurite, c)) << c;
  }
  // The table has since been merged away, so no later upload replaces the staging blob.
  fs::remove(db + "/index/ptable-2");
  // A failed listing comes back as an empty list, which then fails the comparison at the caller.
  auto blobs = [&] {
    vantry::azure::BlobClientOptions options;
    options.endpoint = azurite.endpoint;
    auto client = vantry::azure::BlobClient::Create(azurite.account, azurite.key, options);
    auto page = client->ListBlobs(ci, "");
    return page.ok() ? page->names : std::vector<std::string>{};
  };
  // Confirms the starting point: both incomplete blobs exist. Without this check, the later
  // absence of the staging blob would prove nothing.
  ASSERT_EQ(blobs(), (std::vector<std::string>{"empty", "indexmap", "ptable-1", "ptable-2", "ptable-2.uploading"}));
  const std::string removal = "[azure] deleted the staging blob " + ci + "/ptable-2.uploading";

  // A blob changed moments ago may belong to a running upload: it stays.
  RunResult r = backup(azurite.endpoint, {"-differential"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find(removal), std::string::npos) << r.out;

  // By a service clock a day and more later, it is abandoned. The incomplete blob under the
  // table's own name is no staging blob: it goes with -deleteextra, as any extraneous file.
  FaultProxy later(azurite.endpoint);
  // Changes only the answers to listings, and in them only the Date header; the blobs' own times
  // of change stay real. So the blob seems to have been left for decades.
  later.SetRewrite([](const std::string& method, const std::string& target, std::string& answer) {
    if (method != "GET" || target.find("comp=list") == std::string::npos) return;
    // Header names may come in any case, so the search runs on a lowered copy. Lowering keeps the
    // length, so the position found also holds in the answer itself. The copy ends at the blank
    // line, so text in the body cannot match.
    size_t at = vantry::ToLower(answer.substr(0, answer.find("\r\n\r\n"))).find("\r\ndate: ");
    if (at == std::string::npos) return;
    // The match begins with the line break before the header. Searching from at itself would find
    // that same break and give a length of 0, adding a second Date header instead of replacing the
    // first; at + 2 finds the break that ends the line.
    size_t end = answer.find("\r\n", at + 2);
    answer.replace(at, end - at, "\r\nDate: Fri, 01 Jan 2100 00:00:00 GMT");
  });
  r = backup(later.Url(), {"-differential"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  size_t line = r.out.find(removal + " of an upload that did not finish (last changed ");
  EXPECT_NE(line, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("[azure] deleted", line + 1), std::string::npos) << "only the staging blob goes";
  // The incomplete ptable-2 is still there, as this run had no -deleteextra.
  EXPECT_EQ(blobs(), (std::vector<std::string>{"empty", "indexmap", "ptable-1", "ptable-2"}));
}

// One run at a time per container pair: while a backup waits at its last question it leases both
// containers, naming itself in their metadata, and a backup or a restore of them is refused
// before it changes anything. Once the run has ended, the leases are given back and the metadata
// is as it was.
TEST_F(AzureCommands, ARunIsRefusedWhileAnotherLeasesTheContainers) {
  REQUIRE_AZURITE();
  WriteTree(db, database());
  ASSERT_EQ(backup(azurite.endpoint).exitCode, 0);
  // A second database with other contents, so the refused runs share nothing with the first but
  // the containers. This shows that the refusal hangs on those and not on the local directory.
  WriteTree(root + "/other", database());
  WriteFile(db + "/writer.chk", Checkpoint(3000));
  std::vector<std::string> args = {"admin", "azure_backup", "-databasesource", db};
  for (const auto& a : account()) args.push_back(a);
  args.push_back("-differential");
  // Started without -y, so the run stops at the question and keeps its leases for as long as first
  // is not finished. Everything up to Finish() happens during that time.
  RunAtQuestion first(args, AskLine(), traceOptions(azurite.endpoint));
  ASSERT_TRUE(first.Reached()) << first.SoFar().out << first.SoFar().err;

  vantry::azure::BlobClientOptions options;
  options.endpoint = azurite.endpoint;
  auto client = vantry::azure::BlobClient::Create(azurite.account, azurite.key, options);
  ASSERT_TRUE(client.ok());
  auto metadata = client->GetContainerMetadata(container);
  ASSERT_TRUE(metadata.ok()) << metadata.message();
  std::map<std::string, std::string> named(metadata->begin(), metadata->end());
  // The process number and the host are known to the test itself; only the start time has to be
  // taken from the metadata, as it cannot be foretold.
  const std::string holder = vantry::Format("process %lld on host %s, started %s", first.Pid(),
                                            vantry::platform::HostName().c_str(),
                                            named["vantryclilockstarted"].c_str());
  EXPECT_EQ(named["vantryclilockpid"], std::to_string(first.Pid()));
  const std::string refusal = "the backup container " + container + " [azure] is in use by another run (" + holder +
                              "); the lease of a run that was killed ends within a minute";
  std::vector<std::string> second = {"azure_backup", "-databasesource", root + "/other"};
  for (const auto& a : account()) second.push_back(a);
  second.push_back("-y");
  RunResult r = run(second, azurite.endpoint);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, Err("[error] refusing to back up: " + refusal) + Err("[error] backup failed!"));
  r = restore(azurite.endpoint, root + "/restored");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, Err("[error] refusing to restore: " + refusal) + Err("[error] restore failed!"));
  // The restore was refused so early that it did not even create its target directory.
  EXPECT_FALSE(fs::exists(root + "/restored"));

  EXPECT_EQ(first.Finish().exitCode, 1);
  for (const std::string& c : {container, container + "-index"}) {
    auto after = client->GetContainerMetadata(c);
    ASSERT_TRUE(after.ok()) << after.message();
    EXPECT_TRUE(after->empty()) << c;
  }
  // The very command that was refused now succeeds, so the lease was the only obstacle.
  EXPECT_EQ(run(second, azurite.endpoint).exitCode, 0);
}

TEST_F(AzureCommands, RefusedCredentialsAndBadKeys) {
  REQUIRE_AZURITE();
  WriteTree(db, database());
  // The code below changes entries by position: 0 is the command, 2 the directory and 6 the key.
  // An option added before these would shift them. The key given here can be decoded but is not
  // the account's, so it is the service that turns the request down.
  std::vector<std::string> args = {"azure_backup", "-databasesource", db, "-storageaccountname", kTestAccount,
                                   "-storageaccountkey", "d3Jvbmcta2V5", "-databasecontainer", container, "-y"};
  RunResult r = run(args, azurite.endpoint);
  EXPECT_EQ(r.exitCode, 1);
  // Colored text starts with ESC "[0;0m".
  // The first request is the one for the run's lease.
  EXPECT_TRUE(StartsWith(r.err, "\x1b[0;0m[error] refusing to back up: access to the backup container " + container +
                                    " [azure] was refused. details: Lease Container " + container +
                                    " failed. HTTP Status: 403"))
      << r.err;
  // run() looks only for the real test key, so this other key needs a check of its own.
  EXPECT_EQ(r.err.find("d3Jvbmcta2V5"), std::string::npos);

  // A restore says that access was refused, with the status, before anything is emptied.
  WriteTree(root + "/live", {{"chaser.chk", "live"}});
  std::vector<std::string> restoreArgs = args;
  restoreArgs[0] = "azure_restore";
  restoreArgs[2] = root + "/live";
  r = run(restoreArgs, azurite.endpoint);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(StartsWith(r.err, "\x1b[0;0m[error] refusing to restore: access to the backup container " + container +
                                    " [azure] was refused. details: Lease Container " + container +
                                    " failed. HTTP Status: 403"))
      << r.err;
  EXPECT_EQ(ReadFile(root + "/live/chaser.chk"), "live");

  // The real key is part of the bad value, so if the error quoted what it was given, the check in
  // run() would catch it. This key fails while the client is set up, before a lease is asked for,
  // hence the different message.
  args[6] = "not base64 at all: " + std::string(kTestKey);
  r = run(args, azurite.endpoint);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, Err("[error] failed to set up destination. details: failed to create azure client. details: the "
                       "storage account key is not valid Base64") +
                       Err("[error] backup failed!"));
}

// A completed chunk whose bytes do not match its footer hash is stored as it is, named in an
// error, and the backup goes on to its end and fails.
TEST_F(AzureCommands, ABackupChecksEachCompletedChunkItSends) {
  REQUIRE_AZURITE();
  auto files = database();
  // A reference into the map, so the change below is also what WriteTree writes.
  std::string& chunk = files["chunk-000000.000000"];
  // Taken before the change, though byte 700 lies far from the last 16: the footer stays as it was
  // and only the data no longer fits it.
  const std::string footer = Hex(chunk.substr(chunk.size() - 16));
  chunk[700] ^= 1;
  WriteTree(db, files);
  RunResult r = backup(azurite.endpoint);
  EXPECT_EQ(r.exitCode, 1);
  // The hash covers everything but the 16 bytes that hold it, so the expected value leaves those
  // out.
  EXPECT_EQ(r.err, Err("[error] " + db + "/chunk-000000.000000 does not match the hash in its footer (" + footer +
                       "): its bytes give " + Md5Hex(chunk.substr(0, chunk.size() - 16))) +
                       Err("[error] the backup holds every file, but 1 of the chunks it copied does not match the "
                           "hash in their footer: their copies are kept as they are") +
                       Err("[error] backup failed!"));
  // The bad chunk is chunk 0 and chunk 1 is sent after it, so this line can only appear if the run
  // did not stop at the first error.
  EXPECT_NE(r.out.find("[azure] uploading blob chunk-000001.000000"), std::string::npos) << "the backup went on";
}

}  // namespace
