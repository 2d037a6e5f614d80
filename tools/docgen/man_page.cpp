#include "docgen/man_page.h"

#include <cstdint>

#include "base/strings.h"

namespace vantry::docgen {
namespace {

// The code point at s[i] and its length, or U+FFFD and 1 for a byte that starts no well-formed
// sequence.
std::pair<uint32_t, size_t> decodeUtf8(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (len == 0 || c > 0xF4 || i + len > s.size()) return {0xFFFD, 1};
  uint32_t cp = c & (0x3F >> (len - 1));
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, len};
}

// A macro argument in double quotes; roff has no escape for a double quote inside one but \(dq.
std::string quotedArgument(std::string_view text) {
  std::string escaped = RoffEscape(text);
  std::string out = "\"";
  for (char c : escaped) {
    if (c == '"') out += "\\(dq";
    else out += c;
  }
  return out + "\"";
}

std::string optionTag(const OptionDoc& o, const char* dashes) {
  std::string name = RoffEscape(std::string(dashes) + o.name);
  if (o.type.empty()) return ".B " + name + "\n";
  return ".BI " + name + " \" " + o.type + "\"\n";
}

std::string optionText(const OptionDoc& o) {
  std::string text = o.usage;
  if (!o.defaultValue.empty()) text += (text.empty() ? "" : " ") + std::string("(default: ") + o.defaultValue + ")";
  return RoffEscape(text) + "\n";
}

const OptionDoc* findOption(const LeafDoc& leaf, const std::string& name) {
  for (const OptionDoc& o : leaf.options)
    if (o.name == name) return &o;
  return nullptr;
}

std::string leafSection(const GroupDoc& group, const LeafDoc& leaf) {
  std::string out = ".SS " + quotedArgument(group.word + " " + leaf.word) + "\n";
  out += ".B vantry\\-cli\n[\\fIglobal options\\fR]\n";
  out += ".B " + RoffEscape(group.word + " " + leaf.word) + "\n";
  if (!leaf.options.empty()) out += "[\\fIoptions\\fR]\n";
  // The help text in its own order, so that its headings and remarks stay beside their options.
  bool inText = false;
  bool described = false;
  for (const HelpLine& line : leaf.help) {
    switch (line.kind) {
      case HelpLine::Kind::Blank:
        inText = false;
        break;
      case HelpLine::Kind::Text:
        out += inText ? ".br\n" : ".PP\n";
        out += RoffEscape(line.text) + "\n";
        inText = true;
        described = true;
        break;
      case HelpLine::Kind::Heading:
        out += ".PP\n.B " + quotedArgument(line.text) + "\n";
        inText = false;
        break;
      case HelpLine::Kind::Option:
        if (const OptionDoc* o = findOption(leaf, line.text)) out += ".TP\n" + optionTag(*o, "-") + optionText(*o);
        inText = false;
        break;
    }
  }
  if (!described) out += ".PP\n" + RoffEscape(leaf.synopsis) + "\n";
  return out;
}

const char* kHeader = R"(.TH VANTRY\-CLI 1 "" "vantry\-cli @VERSION@" "User Commands"
.SH NAME
vantry\-cli \- administration tool of the VantryDB event\-store server
.SH SYNOPSIS
.B vantry\-cli
[\fIglobal options\fR]
.I group command
[\fIoptions\fR]
.br
.B vantry\-cli
.I group
.B \-\-help
.I command
.br
.B vantry\-cli
[\fB\-\-help\fR | \fB\-\-version\fR]
.SH DESCRIPTION
.B vantry\-cli
administers a VantryDB server and its database files.
Each invocation runs one command: the global options come first, then a command group, then one of
the group's commands with its own options.
.PP
It administers a running server over its HTTP API: scavenges, shutdown, index merges, stream
deletion and sizes, users, projections and persistent subscriptions.
It backs up and restores the database's files to and from another directory, an Amazon S3 bucket or
a pair of Azure Blob Storage containers, in full or differentially (only new or changed files,
compared by MD5).
It inspects a database offline, straight from its files: it verifies chunks, checkpoints and the
index, computes per\-stream and per\-event\-type statistics, and finds broken linkTo events.
It generates TLS certificates, node configurations for a cluster and master keys for encryption at
rest.
.PP
Options are words after one or two dashes.
A value follows its option as the next argument, or after an equals sign in the same argument
(\fB\-loginname=ops\fR).
A switch alone means true; \fB\-\fIswitch\fB=false\fR turns it off.
Integers may be written in hexadecimal (\fB0x\fR), octal (\fB0o\fR or a leading \fB0\fR) or
binary (\fB0b\fR), with underscores between digits.
The options end at the first argument that is not an option, or after \fB\-\-\fR; a command refuses
any argument left after its options and does nothing, so a value that holds a blank must be quoted.
The global options go before the group, a command's options after the command.
.PP
Messages and the request log go to standard error, listings and the server's replies to standard
output.
.B vantry\-cli
colours its text with ANSI escape sequences unless
.B NO_COLOR
is set (see ENVIRONMENT).
.SH OPTIONS
The global options, given before the group.
Their defaults come from the configuration file (see FILES), else from the values shown here.
)";

const char* kTrailer = R"(.SH BACKUP AND RESTORE
A backup or a restore first makes sure that it can finish; until then it empties and replaces
nothing.
A refusal is an error that names the file or directory, with exit code 1.
It checks that:
.IP \(bu 2
the database directories and a local backup's directories lie apart, compared as the file system
sees them (device and inode; on Windows volume and file ID), so that a link or a bind mount to the
same directory is the same directory;
.IP \(bu 2
every directory to be written is a directory, and everything in a directory to be emptied can be
removed (permissions, the sticky bit, a read\-only file system, immutable or append\-only entries,
mount points);
.IP \(bu 2
a backup's source is a database;
.IP \(bu 2
a restore's store holds a whole database:
.I writer.chk
and
.I chaser.chk
of 8 bytes or more; chunk files for every chunk number from 0 through the chunk that the writer
checkpoint points into, each number covered once, by its newest version; an index map that matches
its hash line, with every PTable it names;
.IP \(bu 2
every name in the store is one the local file system can hold, no two of them are one file there,
and the files fit into the local directories, by the sizes the store lists.
.PP
A restore leaves out what is not part of the database, with one warning line for each: the
partial copies of interrupted backups, the staging blobs and the blobs without a checksum that
interrupted Azure uploads leave, the
.I .old
and
.I .updated
versions of an interrupted differential backup, and chunk versions that a newer one covers.
.PP
While it copies, a backup hashes each completed chunk and compares it with the hash in its footer:
a chunk that does not match is stored as it is, named in an error, and the backup ends with exit
code 1.
A restore checks what it writes: the store's checksum (S3, Azure), a chunk's header against its
name and its footer hash, a PTable's trailing hash, the index map against the one checked before,
and, from a local store, every other file against the bytes read.
.SH FILES
.TP
.IR $XDG_CONFIG_HOME/vantry.rc ", " ~/.config/vantry.rc
The configuration file: in
.B $XDG_CONFIG_HOME
when that is set to an absolute path, else in
.BR ~/.config .
On Windows it is
.I vantry.rc
in the user's roaming application\-data folder
.RI ( %APPDATA% ).
It holds HCL assignments, or one JSON object when its first character is an opening brace, with the
keys
.BR server_url ", " username ", " password ", " output " (text or json), " verbose " and " InsecureSkipVerify
(true or false); letter case in keys does not matter and unknown keys are ignored.
A missing file means the built\-in defaults.
For example:
.PP
.RS
.nf
server_url = "https://127.0.0.1:2113"
username = "admin"
output = "json"
verbose = false
InsecureSkipVerify = false
.fi
.RE
.PP
The offline commands write their results into the current working directory:
.TP
.I verify_db.error.log
the errors and warnings of
.BR "admin verify_db" ", " "admin s3_verify" " and " "admin azure_verify" .
.TP
.IR stream_ KIND \- TIME .csv ", " eventtype_ KIND \- TIME .csv
the statistics of
.BR "admin db_stats" ,
one file for each
.I KIND
of
.BR count ", " datasize ", " metadatasize " and " size_on_disk ,
where
.I TIME
is the local time of the run as year\-month\-day\-hour_minute_second.
.TP
.IR safe_truncate_before\- TIME .csv ", " space_saved_after_truncation\- TIME .csv
the results of
.BR "admin scan_broken_linktos" ;
with
.B \-enableresume
also
.I scan_broken_linktos.state
and the partial results
.I safe_truncate_before\-incomplete.csv
and
.IR space_saved_after_truncation\-incomplete.csv .
.PP
The generators write into the directory given with
.B \-out
or
.BR \-output :
.TP
.IR ca.crt ", " ca.key
the certificate authority of
.B certificates create_ca
(in
.I ./ca
by default).
.TP
.IR NAME .crt ", " NAME .key
a node certificate and its key from
.BR "certificates create_node" :
.I node
in the directory given, else
.I nodeX
in a new directory
.IR ./nodeX .
.TP
.IR node N _vantry.conf
the node configurations of
.BR "config_generator create_config" .
.TP
.IR ID .vantrydb.master.key
a master key from
.B encryption generate\-master\-key
(in
.I ./keys
by default).
.PP
Files that hold keys are created readable by their owner only.
.PP
A backup or a restore locks both of its sides for the whole run, and a second run that would use
either meanwhile is refused before it changes anything, naming the run that holds the lock:
.TP
local directories
an advisory lock on the directories themselves (flock; on Windows a named kernel object keyed by
the volume serial number and file ID), which ends with its process.
.TP
.IR PREFIX /.vantry\-cli\-lock
the lock object under each S3 prefix, with the run's id, host, process id, start and expiry;
renewed while the run lasts and removed at its end, it never shows in the listings, and a killed
run's object holds the prefix until it expires.
.TP
Azure containers
a lease of a minute on each, renewed while the run lasts, with the run named in the container's
metadata.
.PP
A run's private copy of the last chunk
.RI ( lastchunk\- HOST \- PID \- N
in the temporary directory) and its partial files
.RI ( . NAME .partial\- HOST \- PID \- RANDOM )
are locked while in use; a later run removes only those of its own host whose lock is free.
.SH ENVIRONMENT
.TP
.B NO_COLOR
when present and not empty, no colour sequences are written.
.TP
.B XDG_CONFIG_HOME
the folder of the configuration file, when it is an absolute path.
.TP
.B HOME
the configuration file is in
.I $HOME/.config
when
.B XDG_CONFIG_HOME
does not say otherwise; the AWS shared files are in
.IR $HOME/.aws .
.TP
.B USERPROFILE
on Windows, the folder of the AWS shared files when
.B HOME
is not set.
.TP
.B TMPDIR
where a backup keeps its temporary copy of the last chunk file.
.TP
.BR AWS_ACCESS_KEY_ID ", " AWS_SECRET_ACCESS_KEY ", " AWS_SESSION_TOKEN
credentials of the S3 commands when their options give none; the first step of the credential chain.
.TP
.BR AWS_WEB_IDENTITY_TOKEN_FILE ", " AWS_ROLE_ARN ", " AWS_ROLE_SESSION_NAME
the next step: the role assumed at STS with the web identity token in the file, read again at
every refresh.
.TP
.B AWS_PROFILE
the profile to read from the shared files (default:
.BR default ),
the step after; a profile may hold keys, assume a role, or run a
.BR credential_process .
.TP
.B AWS_SHARED_CREDENTIALS_FILE
the shared credentials file (default:
.IR ~/.aws/credentials ).
.TP
.B AWS_CONFIG_FILE
the shared configuration file (default:
.IR ~/.aws/config ).
.TP
.BR AWS_CONTAINER_CREDENTIALS_RELATIVE_URI ", " AWS_CONTAINER_CREDENTIALS_FULL_URI
the container credentials endpoint, the next step of the chain; a full URI must use https or a
loopback address.
.TP
.BR AWS_CONTAINER_AUTHORIZATION_TOKEN ", " AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE
the token sent to the container credentials endpoint, or the file that holds it.
.TP
.BR AWS_EC2_METADATA_DISABLED ", " AWS_EC2_METADATA_SERVICE_ENDPOINT
the last step of the chain, the instance metadata service: turned off by the value true, or asked at
another address.
.TP
.B AWS_ENDPOINT_URL_S3
the S3 service's address instead of the region's AWS endpoint (with path\-style addressing);
temporary credentials (a session token) go to it over plain http only at a loopback address.
.TP
.B AWS_ENDPOINT_URL_STS
the STS service's address instead of the region's, for the roles of the credential chain; it must
use https unless it is a loopback address.
.TP
.B AWS_ENDPOINT_URL
the address of both services, where their own variables are not set.
.TP
.B AWS_CA_BUNDLE
a PEM file of certificate authorities that the S3 and STS connections trust instead of the
system's (also
.B ca_bundle
in the profile).
.TP
.B AZURE_STORAGE_ACCOUNT
the storage account of the Azure commands when
.B \-storageaccountname
is not given.
.TP
.B AZURE_STORAGE_KEY
the account key of the Azure commands when
.B \-storageaccountkey
is not given; the first step of their credential chain.
.TP
.B AZURE_STORAGE_SAS_TOKEN
the next step: a shared access signature added to every request; an expired one stops the command
before anything is touched.
.TP
.B AZURE_STORAGE_CONNECTION_STRING
the next step: the account, its key or shared access signature, and its Blob endpoint.
.TP
.B AZURE_STORAGE_AUTH_MODE
with the value
.BR login ,
the last step: a Microsoft Entra ID bearer token, of a service principal, a workload identity or the
managed identity, in that order.
.TP
.BR AZURE_TENANT_ID ", " AZURE_CLIENT_ID ", " AZURE_CLIENT_SECRET ", " AZURE_CLIENT_CERTIFICATE_PATH
a service principal, with its client secret or its certificate (PEM, with the private key);
.B AZURE_CLIENT_ID
alone chooses a user\-assigned managed identity.
.TP
.BR AZURE_CLIENT_CERTIFICATE_PASSWORD ", " AZURE_CLIENT_SEND_CERTIFICATE_CHAIN
the password of the certificate's private key; with the value true, the certificate's chain goes
with the assertion (subject name and issuer authentication).
.TP
.B AZURE_AUTHORITY_HOST
the Microsoft Entra ID authority (default:
.BR https://login.microsoftonline.com/ );
it must use https unless it is a loopback address.
.TP
.B AZURE_FEDERATED_TOKEN_FILE
a workload identity's federated token, read again at every refresh.
.TP
.BR IDENTITY_ENDPOINT ", " IDENTITY_HEADER ", " IMDS_ENDPOINT
the platform's managed identity endpoint: with its header (App Service, Functions, Container Apps)
or with
.B IMDS_ENDPOINT
(Azure Arc, whose challenge names a key file of the agent); with
.B IDENTITY_SERVER_THUMBPRINT
(Service Fabric) it is refused.
.TP
.B AZURE_POD_IDENTITY_AUTHORITY_HOST
the instance metadata service's address instead of
.BR http://169.254.169.254 ,
asked when no identity endpoint is set.
.B AZURE_STORAGE_SERVICE_ENDPOINT
the Blob service's address instead of the storage account's Azure endpoint.
.SH EXIT STATUS
.TP
.B 0
The command did its work.
.TP
.B 1
The command stopped on an option error, a failed check, a failed request, an unexpected reply or a
local failure; and after help, the version, or a group or command that does not exist.
.TP
.B 255
.B admin delete_streams
was given a pattern that is not a valid regular expression.
.PP
.BR "admin verify_db" ", " "admin s3_verify" " and " "admin azure_verify"
end with 1 when they found errors, or warnings under
.BR \-treatwarningsaserrors ;
the two store verifies also when the store could not be listed or a stored file could not be read.
.SH EXAMPLES
Verify a database offline:
.PP
.RS
.nf
vantry\-cli admin verify_db \-databasepath /var/lib/vantrydb
.fi
.RE
.PP
Verify a backup kept in a directory, which is a database directory, without restoring it:
.PP
.RS
.nf
vantry\-cli admin verify_db \-databasepath /backup/vantrydb
.fi
.RE
.PP
Verify a backup in an S3 bucket, reading every stored file once and changing none:
.PP
.RS
.nf
vantry\-cli admin s3_verify \-s3bucket backups \-databasedestination vantrydb/node1 \e
    \-awsregion eu\-west\-1
.fi
.RE
.PP
Schedule a scavenge on a server, with the password in the configuration file:
.PP
.RS
.nf
vantry\-cli \-serverurl https://node1:2113 admin scavenge \-threads 2
.fi
.RE
.PP
List the users as the server's JSON:
.PP
.RS
.nf
vantry\-cli \-output json user list
.fi
.RE
.PP
Back up only new or changed files into another directory, after checking that no scavenge runs:
.PP
.RS
.nf
vantry\-cli \-serverurl https://node1:2113 admin backup \e
    \-databasesource /var/lib/vantrydb \-databasedestination /backup/vantrydb \-differential
.fi
.RE
.PP
Back up to an S3 bucket with the credentials of the AWS credential chain:
.PP
.RS
.nf
vantry\-cli admin s3_backup \-databasesource /var/lib/vantrydb \e
    \-s3bucket backups \-databasedestination vantrydb/node1 \-awsregion eu\-west\-1
.fi
.RE
.PP
Back up to Azure Blob containers with the managed identity of the virtual machine:
.PP
.RS
.nf
AZURE_STORAGE_AUTH_MODE=login vantry\-cli admin azure_backup \e
    \-databasesource /var/lib/vantrydb \-storageaccountname acme \-databasecontainer node1
.fi
.RE
.PP
Create a certificate authority and a node certificate signed by it:
.PP
.RS
.nf
vantry\-cli certificates create_ca \-out ./ca
vantry\-cli certificates create_node \-ip\-addresses 10.0.0.1 \-dns\-names node1.example.com
.fi
.RE
.SH SECURITY
Values given as options, such as
.BR \-password ", " \-newpassword ", " \-currentpassword ", " \-awssecretkey ", " \-awstoken
and
.BR \-storageaccountkey ,
can be seen by the other users of the machine in the process list and may be kept in the shell's
history.
Keep the server's password in the configuration file instead, readable by its owner only
.RB ( "chmod 600" ),
and give S3 credentials through the AWS credential chain: the environment, a web identity, the
shared files, or the container or instance credentials (see ENVIRONMENT).
.BR \-awssecretkey ", " \-awstoken " and " \-storageaccountkey
also take
.BI @ path\fR,
a file whose contents are the value.
.PP
.B \-insecure
turns off the verification of the server's certificate; use it only with a server whose address
you trust.
.PP
The tool writes no password, key or token into its output, its log lines or its files, except the
keys it was asked to generate.
)";

}  // namespace

std::string RoffEscape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      auto [cp, len] = decodeUtf8(text, i);
      out += Format("\\[u%04X]", static_cast<unsigned>(cp));
      i += len;
      continue;
    }
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else if ((c == '.' || c == '\'') && (out.empty() || out.back() == '\n')) out += "\\&" + std::string(1, char(c));
    else if (c < 0x20 && c != '\n') out += ' ';
    else out += char(c);
    ++i;
  }
  return out;
}

std::string ManPage(const CommandModel& model) {
  std::string header = kHeader;
  size_t at = header.find("@VERSION@");
  header.replace(at, 9, RoffEscape(model.version));
  std::string out = header;
  for (const OptionDoc& o : model.globals) out += ".TP\n" + optionTag(o, "--") + optionText(o);

  out += ".SH COMMANDS\n";
  out += "Each group lists its commands with\n.BI \"vantry\\-cli \" group\n";
  out += "and a command's options with\n.BI \"vantry\\-cli \" group \" \\-\\-help \" command\\fR.\n";
  for (const GroupDoc& group : model.groups) {
    out += ".SS " + quotedArgument(group.word) + "\n";
    out += ".B vantry\\-cli\n[\\fIglobal options\\fR]\n.B " + RoffEscape(group.word) + "\n.I command\n";
    out += "[\\fIoptions\\fR]\n.PP\nThe commands of the group:\n";
    for (const LeafDoc& leaf : group.leaves)
      out += ".TP\n.B " + RoffEscape(leaf.word) + "\n" + RoffEscape(leaf.synopsis) + "\n";
    for (const LeafDoc& leaf : group.leaves) out += leafSection(group, leaf);
  }
  return out + kTrailer;
}

}  // namespace vantry::docgen
