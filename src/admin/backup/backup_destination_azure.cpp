#include "admin/backup/backup_destination_azure.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/hex.h"
#include "base/md5.h"
#include "base/strings.h"
#include "dbformat/chunk.h"
#include "cloud/azure/container_lease.h"
#include "cloud/service_time.h"
#include "utils/restore_check.h"
#include "utils/checksums.h"
#include "utils/paths.h"

namespace vantry {

namespace {

constexpr int64_t kBlockSize = 4194304;
constexpr size_t kDownloadBuffer = size_t(1) << 20;
// Ranges a restore reads at once: the emulators and the services answer a few connections more
// than an upload keeps busy before they are the limit.
constexpr int kDownloadConcurrency = 8;
constexpr const char* kChecksumKey = "vantryclimd5";
// The MD5 of the bytes uploaded, whatever the checksum above stands for.
constexpr const char* kContentMd5Key = "vantryclicontentmd5";
// A replacement is uploaded under this name beside the blob and copied over it once complete.
constexpr const char* kUploadSuffix = ".uploading";
constexpr auto kLongestRetryPause = std::chrono::seconds(5);

}  // namespace

Result<std::unique_ptr<BackupDestinationAzure>> BackupDestinationAzure::Make(AzureStoreSettings settings,
                                                                             StoreOutput output) {
  return std::unique_ptr<BackupDestinationAzure>(new BackupDestinationAzure(std::move(settings), output));
}

Result<azure::BlobClient*> BackupDestinationAzure::client() {
  if (!storageClient_) return Status::Error("the azure storage client is not set up");
  return &*storageClient_;
}

Status BackupDestinationAzure::setup() {
  output_.log.Print("[azure] setting up storage client\n");
  if (settings_.credentials) output_.log.Print("[azure] using " + settings_.credentials->description + "\n");
  Result<azure::BlobClient> made =
      settings_.credentials
          ? azure::BlobClient::Create(*settings_.credentials, settings_.clientOptions)
          : azure::BlobClient::Create(settings_.StorageAccountName, settings_.StorageAccountKey, settings_.clientOptions);
  if (!made.ok()) return Status::Error("failed to create azure client. details: " + made.message());
  storageClient_.emplace(std::move(made).value());
  return Status::Ok();
}

Result<std::unique_ptr<RunLock>> BackupDestinationAzure::lock(bool writing) {
  Result<azure::BlobClient*> storage = client();
  if (!storage.ok()) return storage.status();
  return azure::LeaseContainers(
      **storage,
      {{settings_.DataPath, "the backup container " + settings_.DataPath + " [azure]"},
       {settings_.IndexPath, "the backup index container " + settings_.IndexPath + " [azure]"}},
      writing, &created_, output_.log);
}

Status BackupDestinationAzure::createDirectoryIfNotExists(const std::string& container) {
  Result<azure::BlobClient*> storage = client();
  if (!storage.ok()) return storage.status();
  if (Status st = (*storage)->CreateContainer(container).status(); !st.ok()) return st;
  removeAbandonedStagingBlobs(container);
  return Status::Ok();
}

// A staging blob is ours by its name, and abandoned when nothing has changed it for
// kAbandonedUploadSeconds by the service's clock (a running upload appends to it every few
// minutes at most); it is deleted only if still unchanged since it was listed. Housekeeping that
// fails is reported and does not stop the backup.
void BackupDestinationAzure::removeAbandonedStagingBlobs(const std::string& container) {
  auto cannot = [&](const std::string& why) {
    output_.log.Print(Format("[azure] could not look for staging blobs of unfinished uploads in container %s: %s\n",
                 container.c_str(), why.c_str()));
  };
  std::string marker;
  do {
    Result<azure::BlobPage> page = storageClient_->ListBlobs(container, marker);
    if (!page.ok()) return cannot(page.message());
    std::optional<int64_t> now = ParseHttpDate(page->serviceDate);
    if (!now) return cannot("the answer carries no valid Date");
    for (size_t i = 0; i < page->names.size(); ++i) {
      const std::string& name = page->names[i];
      if (!IsStagingBlob(name)) continue;
      std::optional<int64_t> modified = ParseHttpDate(page->lastModified[i]);
      if (!modified || *now - *modified < kAbandonedUploadSeconds) continue;
      Status deleted = storageClient_->DeleteBlob(container, name, page->etags[i]);
      if (deleted.ok())
        output_.log.Print(Format("[azure] deleted the staging blob %s/%s of an upload that did not finish (last changed %s)\n",
                     container.c_str(), name.c_str(), page->lastModified[i].c_str()));
      else
        output_.log.Print(Format("[azure] could not delete the staging blob %s/%s: %s\n", container.c_str(), name.c_str(),
                     deleted.message().c_str()));
    }
    marker = page->nextMarker;
  } while (!marker.empty());
}

Status BackupDestinationAzure::deleteFiles(const std::string& container) {
  Result<azure::BlobClient*> storage = client();
  if (!storage.ok()) return storage.status();
  if (std::find(created_.begin(), created_.end(), container) != created_.end()) return Status::Ok();
  Result<bool> exists = (*storage)->ContainerExists(container);
  if (!exists.ok()) return exists.status();
  if (!*exists) return Status::Ok();
  output_.log.Print(Format("[azure] deleting blobs in container %s\n", container.c_str()));
  std::string marker;
  do {
    Result<azure::BlobPage> page = (*storage)->ListBlobs(container, marker);
    if (!page.ok()) return page.status();
    for (const std::string& name : page->names)
      if (Status st = (*storage)->DeleteBlob(container, name); !st.ok()) return st;
    marker = page->nextMarker;
  } while (!marker.empty());
  return Status::Ok();
}

Result<std::vector<std::string>> BackupDestinationAzure::listFiles(const std::string& container) {
  Result<azure::BlobClient*> storage = client();
  if (!storage.ok()) return storage.status();
  output_.log.Print(Format("[azure] listing blobs in container %s\n", container.c_str()));
  std::vector<std::string> files;
  std::string marker;
  do {
    Result<azure::BlobPage> page = (*storage)->ListBlobs(container, marker);
    if (!page.ok()) return page.status();
    for (const std::string& name : page->names) files.push_back(container + "/" + name);
    marker = page->nextMarker;
  } while (!marker.empty());
  return files;
}

Result<std::vector<StoredFile>> BackupDestinationAzure::listStoredFiles(const std::string& container) {
  auto recorded = listRecordedFiles(container);
  if (!recorded.ok()) return recorded.status();
  std::vector<StoredFile> files;
  files.reserve(recorded->size());
  for (RecordedFile& f : *recorded) {
    if (f.leftover.empty() && !f.checksum) f.leftover = "a blob whose upload did not finish (it has no checksum)";
    files.push_back({std::move(f.identifier), f.size, true, std::move(f.leftover)});
  }
  return files;
}

Status BackupDestinationAzure::readStoredBytesTo(const std::string& identifier, uint64_t offset, size_t length,
                                                const std::function<bool(const char*, size_t)>& write,
                                                const std::function<void()>& restart, RecordedFile* recorded) {
  Result<azure::BlobClient*> c = client();
  if (!c.ok()) return c.status();
  azure::BlobMetadata metadata;
  Status read = (*c)->GetBlobRangeTo(path::dir(identifier), path::base(identifier), offset, length, write, restart,
                                     recorded ? &metadata : nullptr);
  if (read.ok() && recorded)
    for (const auto& [name, value] : metadata) {
      if (name == kChecksumKey) recorded->checksum = ToLower(value);
      if (name == kContentMd5Key) recorded->contentMd5 = ToLower(value);
    }
  return read;
}

Result<std::vector<RecordedFile>> BackupDestinationAzure::listRecordedFiles(const std::string& container) {
  Result<azure::BlobClient*> storage = client();
  if (!storage.ok()) return storage.status();
  std::vector<RecordedFile> files;
  std::string marker;
  do {
    Result<azure::BlobPage> page = (*storage)->ListBlobs(container, marker, /*withMetadata=*/true);
    if (!page.ok()) return page.status();
    for (size_t i = 0; i < page->names.size(); ++i) {
      RecordedFile f{container + "/" + page->names[i], uint64_t(std::max<int64_t>(0, page->sizes[i])), {}, {}, ""};
      for (const auto& [name, value] : page->metadata[i]) {
        if (name == kChecksumKey) f.checksum = ToLower(value);
        if (name == kContentMd5Key) f.contentMd5 = ToLower(value);
      }
      if (IsStagingBlob(page->names[i])) f.leftover = "the staging blob of an upload that did not finish";
      files.push_back(std::move(f));
    }
    marker = page->nextMarker;
  } while (!marker.empty());
  return files;
}

Result<std::string> BackupDestinationAzure::readStoredBytes(const std::string& identifier, uint64_t offset,
                                                            size_t length) {
  Result<azure::BlobClient*> c = client();
  if (!c.ok()) return c.status();
  return (*c)->GetBlobRange(path::dir(identifier), path::base(identifier), offset, length);
}

Result<std::string> BackupDestinationAzure::getMD5(const std::string& identifier) {
  Result<azure::BlobClient*> storage = client();
  if (!storage.ok()) return storage.status();
  Result<azure::BlobMetadata> metadata = (*storage)->GetBlobMetadata(path::dir(identifier), path::base(identifier));
  if (!metadata.ok()) return metadata.status();
  for (const auto& [name, value] : *metadata)
    if (name == kChecksumKey) return ToLower(value);
  return std::string();
}

// What an upload has come to; its caller waits for each stage in turn.
enum class UploadStage { Begun, Opened, Summed, Sent };

struct BackupDestinationAzure::Upload {
  std::string localPath, container, blob;
  std::string target;  // blob, or the staging blob of a replacement
  std::vector<char> block;
  std::optional<RestoreDigest> digest;  // of a completed chunk, from the blocks in file order
  Md5 content;                          // of every block sent, in file order
  std::atomic<bool> cancelled{false};
  std::mutex mutex;  // guards what follows
  std::condition_variable changed;
  UploadStage stage = UploadStage::Begun;
  Status status;  // of the stage reached; an error ends the upload
  std::string checksum;
  uint64_t total = 0, sent = 0;
  std::function<void(uint64_t bytes)> onSent;  // the caller's display, once it follows
  std::jthread thread;

  // Moves to the stage, or ends the upload with its error.
  void reach(UploadStage next, Status outcome = Status::Ok()) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stage = next;
      status = std::move(outcome);
    }
    changed.notify_all();
  }
  // The status once the stage is reached, or the error that ended the upload before it.
  Status await(UploadStage wanted) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return stage >= wanted || !status.ok(); });
    return status;
  }
};

// A new announcement replaces the last: the uploads begun for copies it no longer holds stop.
void BackupDestinationAzure::copiesAhead(const std::vector<CopyAhead>& copies) {
  ahead_ = copies;
  for (auto it = begun_.begin(); it != begun_.end();) {
    const std::string identifier = path::join((*it)->container, (*it)->blob);
    const bool announced = std::any_of(ahead_.begin(), ahead_.end(), [&](const CopyAhead& copy) {
      return copy.identifier == identifier && copy.localPath == (*it)->localPath;
    });
    if (announced) {
      ++it;
      continue;
    }
    (*it)->cancelled = true;
    (*it)->thread.join();
    it = begun_.erase(it);
  }
}

BackupDestinationAzure::~BackupDestinationAzure() {
  // Uploads begun for calls that never came stop at their next block.
  for (auto& upload : begun_) upload->cancelled = true;
}

std::shared_ptr<BackupDestinationAzure::Upload> BackupDestinationAzure::startUpload(const std::string& localPath,
                                                                                   const std::string& identifier) {
  auto upload = std::make_shared<Upload>();
  upload->localPath = localPath;
  upload->container = path::dir(identifier);
  upload->blob = path::base(identifier);
  // A completed chunk is hashed as its blocks are read for the upload, and checked against its
  // footer once it is stored.
  if (dbformat::IsChunkFileName(path::base(localPath))) upload->digest.emplace();
  Upload* running = upload.get();
  upload->thread = std::jthread([this, running] { runUpload(*running); });
  return upload;
}

Status BackupDestinationAzure::copyFile(const std::string& localPath, const std::string& identifier) {
  Result<azure::BlobClient*> storage = client();
  if (!storage.ok()) return storage.status();
  // The upload begun ahead for this call, if any; the next announced copy is begun now, to run
  // beside this one.
  std::shared_ptr<Upload> upload;
  for (auto it = begun_.begin(); it != begun_.end();) {
    if (path::join((*it)->container, (*it)->blob) != identifier) {
      ++it;
      continue;
    }
    if ((*it)->localPath == localPath) {
      upload = *it;
    } else {
      (*it)->cancelled = true;
      (*it)->thread.join();
    }
    it = begun_.erase(it);
  }
  auto announced = std::find_if(ahead_.begin(), ahead_.end(), [&](const CopyAhead& copy) {
    return copy.identifier == identifier && copy.localPath == localPath;
  });
  for (auto next = announced; next != ahead_.end() && next - announced < kUploadsAtOnce; ++next) {
    if (next == announced) continue;
    const bool already = std::any_of(begun_.begin(), begun_.end(), [&](const auto& begun) {
      return path::join(begun->container, begun->blob) == next->identifier;
    });
    if (!already) begun_.push_back(startUpload(next->localPath, next->identifier));
  }
  if (!upload) upload = startUpload(localPath, identifier);
  Status st = follow(*upload);
  upload->thread.join();
  if (upload->target != upload->blob) {
    // The temporary blob goes in any case; when that fails too, a later backup's -deleteextra finds it.
    if (st.ok()) st = (*storage)->CopyBlob(upload->container, upload->target, upload->blob);
    Status removed = (*storage)->DeleteBlob(upload->container, upload->target);
    if (st.ok()) st = removed;
  }
  if (!st.ok() || !upload->digest) return st;
  return CheckFooterHash(*upload->digest);
}

// Fills the empty append blob `target` with the file; the lines printed name `blob`, the file's
// own blob, and the checksum goes on last (follow).
void BackupDestinationAzure::runUpload(Upload& upload) {
  azure::BlobClient& storage = *storageClient_;
  // A blob already stored under the name stays whole until its replacement is complete.
  Result<bool> created = storage.PutAppendBlob(upload.container, upload.blob, /*ifAbsent=*/true);
  if (!created.ok()) return upload.reach(UploadStage::Begun, created.status());
  upload.target = upload.blob;
  if (!*created) {
    upload.target = upload.blob + kUploadSuffix;
    if (Result<bool> put = storage.PutAppendBlob(upload.container, upload.target); !put.ok())
      return upload.reach(UploadStage::Begun, put.status());
  }
  auto file = platform::File::OpenRead(upload.localPath);
  if (!file.ok()) return upload.reach(UploadStage::Begun, file.status());
  auto size = file->Size();
  if (!size.ok()) return upload.reach(UploadStage::Begun, size.status());
  const int64_t total = int64_t(*size);
  upload.block.resize(size_t(kBlockSize));
  {
    std::lock_guard<std::mutex> lock(upload.mutex);
    upload.total = uint64_t(total);
  }
  upload.reach(UploadStage::Opened);

  Result<std::string> checksum = Status::Error("");
  // A file that fits in one block is read once: its checksum and the block sent are the same
  // bytes, even when the file changes meanwhile (a checkpoint, the index map).
  const bool oneBlock = total <= kBlockSize;
  if (oneBlock) {
    if (Status read = readBlock(*file, 0, total, upload.localPath, upload.block); !read.ok())
      return upload.reach(UploadStage::Opened, read);
    checksum = GetMD5ChecksumOfBytes(upload.localPath, upload.block.data(), size_t(total));
  } else {
    checksum = GetMD5Checksum(upload.localPath, output_.log);
  }
  if (!checksum.ok()) return upload.reach(UploadStage::Opened, checksum.status());
  {
    std::lock_guard<std::mutex> lock(upload.mutex);
    upload.checksum = *checksum;
  }
  upload.reach(UploadStage::Summed);

  for (int64_t offset = 0; offset < total;) {
    int64_t length = std::min(total - offset, kBlockSize);
    auto read = [&]() {
      return oneBlock ? Status::Ok() : readBlock(*file, offset, length, upload.localPath, upload.block);
    };
    Result<int64_t> appended = appendBlock(offset, length, read, upload.container, upload.target,
                                           settings_.MaxRetryCount, upload.block, upload.cancelled);
    if (!appended.ok()) return upload.reach(UploadStage::Summed, appended.status());
    // The block stored is the one last read (a repeated block is read again, alike).
    upload.content.Update(upload.block.data(), size_t(*appended));
    if (upload.digest) upload.digest->Update(upload.block.data(), size_t(*appended));
    offset += *appended;
    std::lock_guard<std::mutex> lock(upload.mutex);
    upload.sent += uint64_t(*appended);
    if (upload.onSent) upload.onSent(uint64_t(*appended));
  }
  upload.reach(UploadStage::Sent);
}

Status BackupDestinationAzure::follow(Upload& upload) {
  if (Status opened = upload.await(UploadStage::Opened); !opened.ok()) return opened;
  output_.log.Print(Format("[azure] computing md5 checksum of %s\n", path::base(upload.localPath).c_str()));
  if (Status summed = upload.await(UploadStage::Summed); !summed.ok()) return summed;
  output_.log.Print(
      Format("[azure] uploading blob %s to container %s\n", upload.blob.c_str(), upload.container.c_str()));
  TransferProgress progress(output_.progress);
  std::string checksum;
  {
    std::lock_guard<std::mutex> lock(upload.mutex);
    progress.Start(upload.total);
    // What went up before this call is shown at once.
    if (upload.sent > 0) progress.Add(upload.sent);
    upload.onSent = [&progress](uint64_t bytes) { progress.Add(bytes); };
    checksum = upload.checksum;
  }
  Status sent = upload.await(UploadStage::Sent);
  {
    std::lock_guard<std::mutex> lock(upload.mutex);
    upload.onSent = nullptr;
  }
  if (!sent.ok()) return sent;
  progress.Finish();

  // The checksum goes on last: a blob that lacks it is incomplete, and the next differential
  // backup sends the file again.
  output_.log.Print("[azure] setting blob metadata\n");
  // The blocks are all sent: the content's digest is the upload's no more.
  const std::string content = HexEncode(upload.content.Final());
  if (!upload.content.ok()) return Status::Error("MD5 digest failed");
  // The checksum of a file other than a chunk was computed from the content before it was sent.
  if (!IsChunk(upload.localPath) && content != checksum)
    return Status::Error(Format("%s changed while it was uploaded: its checksum was %s, the bytes sent give %s",
                                upload.localPath.c_str(), checksum.c_str(), content.c_str()));
  return storageClient_->SetBlobMetadata(upload.container, upload.target,
                                         {{kChecksumKey, checksum}, {kContentMd5Key, content}});
}

// Reads the length bytes at offset into block; the file ending before them is an error, so that
// a file that shrank is never stored short.
Status BackupDestinationAzure::readBlock(platform::File& file, int64_t offset, int64_t length,
                                        const std::string& localPath, std::vector<char>& block) {
  int64_t got = 0;
  while (got < length) {
    auto got2 = file.ReadAt(block.data() + got, size_t(length - got), uint64_t(offset + got));
    if (!got2.ok()) return got2.status();
    if (*got2 == 0) break;
    got += int64_t(*got2);
  }
  if (got == length) return Status::Ok();
  return Status::Error(Format("unexpected end of file at offset %lld of %s while reading a block of %lld bytes",
                              (long long)(offset + got), localPath.c_str(), (long long)length));
}

Result<int64_t> BackupDestinationAzure::appendBlock(int64_t offset, int64_t length, const std::function<Status()>& read,
                                                    const std::string& container, const std::string& blob,
                                                    int64_t repetitions, const std::vector<char>& block,
                                                    const std::atomic<bool>& cancelled) {
  auto pause = settings_.retryPause;
  int refused = 0;
  for (int64_t left = repetitions;; --left) {
    if (cancelled) return Status::Error("the upload was given up");
    SendFailure failure = SendFailure::None;
    Status filled = read();
    Result<int64_t> appended = filled.ok() ? appendBlockOnce(offset, length, container, blob, block, &failure) : filled;
    if (appended.ok() || left <= 0) return appended;
    if (failure == SendFailure::ConnectionRefused && ++refused >= kRefusedConnectionAttempts) return appended;
    // Beside the transcript on standard output, so that a run that waits on the service says why.
    output_.log.Warn(Format("[azure] %s; trying again in %.1f seconds (repetition %lld of %lld)\n",
                         appended.message().c_str(), double(pause.count()) / 1000.0,
                         (long long)(repetitions - left + 1), (long long)repetitions));
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::milliseconds>(pause * 2, kLongestRetryPause);
  }
}

Result<int64_t> BackupDestinationAzure::appendBlockOnce(int64_t offset, int64_t length, const std::string& container,
                                                        const std::string& blob, const std::vector<char>& block,
                                                        SendFailure* failure) {
  Result<azure::AppendOutcome> outcome =
      storageClient_->AppendBlock(container, blob, block.data(), size_t(length), offset, failure);
  if (!outcome.ok()) return outcome.status();
  if (*outcome == azure::AppendOutcome::Appended) return length;

  // Refused because the blob is no longer `offset` bytes long: an earlier attempt whose answer
  // was lost may have stored this very block.
  Result<azure::BlobProperties> props = storageClient_->GetBlobProperties(container, blob);
  if (!props.ok()) return props.status();
  if (props->contentLength == offset + length) return length;
  return Status::Error(Format("Append Block %s/%s refused: the blob holds %lld bytes where %lld were expected",
                              container.c_str(), blob.c_str(), (long long)props->contentLength, (long long)offset));
}

Status BackupDestinationAzure::renameFile(const std::string& oldIdentifier, const std::string& newIdentifier) {
  if (path::dir(oldIdentifier) != path::dir(newIdentifier))
    return Status::Error("source directory should be the same as destination directory");
  Result<azure::BlobClient*> storage = client();
  if (!storage.ok()) return storage.status();
  std::string container = path::dir(oldIdentifier);
  if (Status st = (*storage)->CopyBlob(container, path::base(oldIdentifier), path::base(newIdentifier)); !st.ok())
    return st;
  return (*storage)->DeleteBlob(container, path::base(oldIdentifier));
}

Status BackupDestinationAzure::deleteFile(const std::string& identifier) {
  Result<azure::BlobClient*> c = client();
  if (!c.ok()) return c.status();
  return (*c)->DeleteBlob(path::dir(identifier), path::base(identifier));
}

void BackupDestinationAzure::retrieveAhead(std::vector<AheadFile> files) {
  retrievalsAhead_.reset();
  std::erase_if(files, [](const AheadFile& file) { return file.size == 0 || IsStagingBlob(path::base(file.identifier)); });
  if (files.empty() || !client().ok()) return;
  cloud::RangedReadSettings read;
  read.concurrency = kDownloadConcurrency;
  read.partSize = kBlockSize;
  // A range that fails is copied again by retrieveFile, which says why.
  read.maxRetries = 0;
  retrievalsAhead_ = std::make_unique<RetrievalsAhead>(*this, std::move(files), read);
}

Status BackupDestinationAzure::retrieveFile(const std::string& identifier, const std::string& localDirectory,
                                            const ExpectedFile& expected) {
  Result<azure::BlobClient*> storage = client();
  if (!storage.ok()) return storage.status();
  // A blob name is outside input: it must not lead the file out of the directory.
  if (Status plain = CheckPlainFileName(path::base(identifier)); !plain.ok()) return plain;
  std::string container = path::dir(identifier);
  std::string blob = path::base(identifier);
  if (IsStagingBlob(blob))
    return Status::Error(Format("%s is the staging blob of an upload that did not finish, not a file of the backup",
                                identifier.c_str()));
  auto announce = [&] {
    output_.log.Print(Format("[azure] downloading blob %s from container %s\n", blob.c_str(), container.c_str()));
  };
  bool announced = false;
  if (retrievalsAhead_) {
    TransferProgress progress(output_.progress);
    RetrievalsAhead::Taken taken = retrievalsAhead_->Take(
        identifier, localDirectory,
        [&] {
          announce();
          progress.Start(expected.size.value_or(0));
        },
        [&](uint64_t bytes) { progress.Add(bytes); });
    if (taken.file) {
      progress.Finish();
      return RetrievalsAhead::Finish(identifier, localDirectory, taken, expected);
    }
    announced = taken.begun;
  }
  std::string target = path::join(localDirectory, blob);
  Result<platform::File> file = platform::File::Create(target);
  if (!file.ok()) return file.status();
  if (!announced) announce();
  RestoreDigest digest;
  TransferProgress progress(output_.progress);
  Result<azure::BlobMetadata> metadata = copyBlob(container, blob, *file, target, digest, settings_.MaxRetryCount, progress);
  if (!metadata.ok()) return metadata.status();
  progress.Finish();
  StoredChecksum stored{true, std::nullopt};
  for (const auto& [name, value] : *metadata)
    if (name == kChecksumKey) stored.value = ToLower(value);
  if (Status st = VerifyRestoredFile(identifier, digest, stored, expected); !st.ok()) return st;
  // The restored file and its name in the directory reach the disk before the restore counts as done.
  if (Status st = file->Sync(); !st.ok()) return st;
  if (Status st = file->Close(); !st.ok()) return st;
  return platform::SyncDirectory(localDirectory);
}

Result<azure::BlobMetadata> BackupDestinationAzure::copyBlob(const std::string& container, const std::string& blob,
                                                             platform::File& file, const std::string& localPath,
                                                             RestoreDigest& digest, int64_t repetitions,
                                                             TransferProgress& progress) {
  // The body arrives in pieces of a few kilobytes; it is written in larger ones.
  std::string pending;
  pending.reserve(kDownloadBuffer);
  // A repeated download starts again from the first byte; the display moves on only past the
  // bytes an earlier attempt brought.
  uint64_t shown = 0;
  for (int64_t left = repetitions;; --left) {
    bool bodyStarted = false;
    uint64_t received = 0;
    Status written;
    auto flush = [&] {
      if (!pending.empty() && written.ok()) written = file.Write(pending.data(), pending.size());
      pending.clear();
      return written.ok();
    };
    Result<azure::BlobMetadata> got = storageClient_->GetBlob(
        container, blob,
        [&](const char* data, size_t size) {
          bodyStarted = true;
          digest.Update(data, size);
          pending.append(data, size);
          received += size;
          if (received > shown) {
            progress.Add(received - shown);
            shown = received;
          }
          return pending.size() < kDownloadBuffer || flush();
        },
        [&](int64_t length) { progress.Start(uint64_t(length)); });
    if (got.ok() && !flush()) bodyStarted = true;
    if (!written.ok()) got = written;
    if (got.ok()) return got;
    // A service that refused the request is not asked again; a body that broke off is.
    if (!bodyStarted || left <= 0) return got;
    output_.log.Warn(Format("[azure] %s; downloading it again from its start at once (repetition %lld of %lld)\n",
                         got.message().c_str(), (long long)(repetitions - left + 1), (long long)repetitions));
    pending.clear();
    digest.Reset();
    // Closed first: Windows does not let the file be opened for writing again while this handle,
    // which shares no writing, is still open.
    (void)file.Close();
    Result<platform::File> again = platform::File::Create(localPath);
    if (!again.ok()) return again.status();
    file = std::move(again).value();
  }
}

bool BackupDestinationAzure::IsStagingBlob(const std::string& blob) { return EndsWith(blob, kUploadSuffix); }

}  // namespace vantry
