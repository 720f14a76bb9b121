// Signing through the real programs: keys made by minisign and by wq4zip keygen, signatures made
// by each and checked by the other, and the refusals of keygen, sign and verify.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_layout.h"
#include "archive/extension_block.h"
#include "archive/wq4zip_fields.h"
#include "packer/archive_walk.h"
#include "packer/byte_source.h"
#include "packer/embedded_signature.h"
#include "tests/support/archive_builder.h"
#include "tests/support/stub_runner.h"
#include "tests/support/wq4zip_runner.h"

namespace {

namespace fs = std::filesystem;
using wq_test::RunResult;
using wq_test::text_of_file;
using wq_test::wq4zip;

// A shell command line in the directory, for passwords on descriptors and for minisign.
RunResult shell(const std::string& directory, const std::string& command) {
  // Handing the whole string to sh -c lets one call carry redirections, && chains and environment
  // assignments. The working directory is set, so commands can use bare names such as setup or
  // mini.key.
  wq_test::RunOptions options;
  options.args = {"-c", command};
  options.cwd = directory;
  // The limit has to leave room for the scrypt work of an encrypted key, which takes seconds each
  // time the key is used.
  options.time_limit = std::chrono::seconds(60);
  return wq_test::run_program("/bin/sh", options);
}

// The base64 line of a public key file.
std::string key_line(const std::string& path) {
  // The first line of such a file is its untrusted comment, so the key begins just after the first
  // newline. If the last line has no newline, find gives npos and substr clamps the count to the
  // end of the text.
  std::string text = text_of_file(path);
  size_t start = text.find('\n') + 1;
  return text.substr(start, text.find('\n', start) - start);
}

// Named places in a signed self-extracting file, one byte of each.
struct Position {
  // Shown by SCOPED_TRACE, so a failure names the region that was changed.
  const char* what;
  // Counted from the start of the file, not from the block or the archive.
  uint64_t offset;
};
// Works the offsets out from the parsed file, by finding the signature record and walking the
// archive, so they follow the stub and the entries when their sizes change. The file must be
// signed and hold exactly two entries, because records[0] and records[1] are both used below.
std::vector<Position> positions_in(const std::string& file) {
  packer::FileSource source;
  std::string error;
  EXPECT_TRUE(source.open(file, &error)) << error;
  packer::SignatureRecordPlace signature;
  EXPECT_EQ(packer::find_signature_record(source, &signature),
            packer::SignatureRecordResult::kFound);
  packer::ArchiveLayout layout;
  std::vector<packer::RecordInfo> records;
  EXPECT_EQ(packer::walk_archive(source, &layout,
                                 [&](const packer::RecordInfo& record) {
                                   records.push_back(record);
                                   return true;
                                 }),
            packer::ArchiveProblem::kNone);
  EXPECT_EQ(records.size(), 2u);
  // The trailer field reserved2 carries the offset of the extension block. The stub fills the
  // bytes before it, so half that offset lies inside the stub.
  const uint64_t block = layout.trailer.reserved2;
  const uint64_t size = source.size();
  // Most offsets point a little way into their field rather than at its first byte. Those for the
  // trailer count back from the end of the file, where the trailer is the last kTrailerSize bytes.
  return {
      {"stub, ELF header", 5},
      {"stub, middle", block / 2},
      {"block header", block + 5},
      {"signature: key id", signature.payload_offset + kSignatureKeyIdOffset + 1},
      {"signature: signature", signature.payload_offset + kSignatureOffset + 30},
      {"signature: trusted comment", signature.payload_offset + kSignatureCommentOffset + 2},
      {"signature: padding", signature.payload_offset + kSignaturePayload - 1},
      {"archive header", layout.trailer.archive_offset + 1},
      {"entry header, packed size", records[0].offset + 3},
      {"entry header, date", records[1].offset + 11},
      {"stored name", records[1].offset + kEntryHeaderSize + 2},
      {"packed data", records[1].packed_offset + records[1].header.packed_size / 2},
      {"trailer, options", size - kTrailerSize + 2},
      {"trailer, archive offset", size - kTrailerSize + 10},
      {"trailer, block offset", size - kTrailerSize + 14},
      {"trailer, last byte", size - 1},
  };
}

// Whether the first field of the block's checksum record is the CRC-32 of the trailer and the
// block as they are (what the stub compares before it writes anything).
bool block_checksum_holds(const std::string& file) {
  // Recomputes the checksum from the raw bytes rather than asking wq4zip, so it would notice a
  // signer that rewrote the block or the trailer without renewing the checksum. The file must be
  // at least kTrailerSize bytes long, as the trailer is copied from its end.
  const wq_test::Bytes bytes = wq_test::read_file(file);
  uint8_t trailer_bytes[kTrailerSize];
  std::memcpy(trailer_bytes, bytes.data() + bytes.size() - kTrailerSize, kTrailerSize);
  const ArchiveTrailer trailer = decode_trailer(trailer_bytes);
  const BlockPlace place = block_place(trailer);
  // A file without an extension block has no checksum record, so the answer is false rather than a
  // pass by default.
  if (!place.present) return false;
  const uint8_t* block = bytes.data() + place.offset;
  uint32_t crc = 0;
  // The CRC of the trailer is the starting value for the block, which makes one running sum over
  // trailer and then block. A CRC depends on order, so swapping the two would give another value.
  if (checksum_block(crc32_update(kCrc32Start, trailer_bytes, kTrailerSize), block, place.length,
                     &crc) != BlockFault::kNone) {
    return false;
  }
  // The loop has no step of its own: next_record moves the position on through &at. It starts
  // behind the block header, where the first record lies.
  for (uint32_t at = kBlockHeaderSize; at < place.length;) {
    RecordHeader record;
    const uint8_t* payload = nullptr;
    if (next_record(block, place.length, &at, &record, &payload) != BlockFault::kNone) return false;
    // The first checksum record decides. Its payload starts with the CRC as four little-endian
    // bytes, which get_le32 reads.
    if (record.type == kRecordChecksum) return get_le32(payload) == crc;
  }
  // The records ran out without a checksum among them, which counts as not holding.
  return false;
}

// A sandbox with a self-extracting file "setup" made by wq4zip, and minisign found.
class SigningFiles : public ::testing::Test {
 protected:
  // Runs before each test, on a fixture object gtest builds anew, so no test sees keys or
  // signatures left by another. The README is made first because it brings the work directory into
  // being, and the shell command below runs there.
  void SetUp() override {
    sandbox_.make_file("work/app/README", "read me\n");
    ASSERT_EQ(shell(dir(), "command -v minisign >/dev/null").status, 0)
        << "minisign is needed (Debian: minisign; tools/install-packages test)";
    // The second of the two files in app. positions_in relies on there being two entries, and the
    // long run of one letter gives the restore check some content to compare.
    sandbox_.make_file("work/app/bin/tool", std::string(3000, 't') + "tool\n");
    // This setup is unsigned. The tests sign it themselves or make a signed file of their own.
    RunResult made = wq4zip({"create", "-q", at("setup"), at("app")});
    ASSERT_EQ(made.status, 0) << made.err;
  }
  std::string dir() const { return sandbox_.host("work"); }
  std::string at(const std::string& name) const { return dir() + "/" + name; }
  // A key pair made by minisign -G -W: NAME.pub, NAME.key.
  void minisign_keys(const std::string& name) const {
    // With -W minisign asks for no password, so it runs without a terminal. A failing ASSERT in
    // here ends only this helper, and the calling test goes on to its next step.
    RunResult made = shell(dir(), "minisign -G -W -p " + name + ".pub -s " + name + ".key");
    ASSERT_EQ(made.status, 0) << made.err;
  }

  wq_test::Sandbox sandbox_;
};

// The order of the steps matters: the signature is moved before it is named, and setup is damaged
// only after the checks that need it whole.
TEST_F(SigningFiles, MinisignSignatureVerifiesAndAChangeOrAnotherKeyFails) {
  minisign_keys("mini");
  minisign_keys("other");
  // No output name is given, so minisign writes setup.minisig next to the file, which is where
  // verify looks by itself.
  RunResult signed_file = shell(dir(), "minisign -S -s mini.key -m setup");
  ASSERT_EQ(signed_file.status, 0) << signed_file.err;

  // setup.minisig beside the file is found; a named one, and the key given as its line, too.
  RunResult checked = wq4zip({"verify", "--key", at("mini.pub"), at("setup")});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_NE(checked.out.find(": signature '" + at("setup.minisig") + "' holds, by key "),
            std::string::npos)
      << checked.out;
  // Moving the signature away from its usual name means the next check can pass only if --detached
  // is honoured.
  fs::rename(at("setup.minisig"), at("elsewhere.sig"));
  checked = wq4zip({"verify", "--key", key_line(at("mini.pub")), "--detached", at("elsewhere.sig"),
                    at("setup")});
  EXPECT_EQ(checked.status, 0) << checked.err;

  // The file and the signature are still good here and only the key is wrong, so the message must
  // speak of the key and not of a changed file.
  RunResult other =
      wq4zip({"verify", "--key", at("other.pub"), "--detached", at("elsewhere.sig"), at("setup")});
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.err.find("was made by key "), std::string::npos) << other.err;

  wq_test::Bytes bytes = wq_test::read_file(at("setup"));
  // Flips the lowest bit of the middle byte. The length stays the same, so only a check of the
  // contents can notice.
  bytes[bytes.size() / 2] ^= 1;
  wq_test::write_file(at("setup"), bytes);
  RunResult changed =
      wq4zip({"verify", "--key", at("mini.pub"), "--detached", at("elsewhere.sig"), at("setup")});
  EXPECT_EQ(changed.status, 1);
  EXPECT_NE(changed.err.find("does not hold: the file is not as key "), std::string::npos)
      << changed.err;
  // A failed check must print nothing on standard output, where a script might take a line for
  // success.
  EXPECT_EQ(changed.out, "");
}

// A key of wq4zip keygen, encrypted with a password given on a descriptor, signs with minisign,
// and minisign's signature verifies with wq4zip. (Each use of the key takes seconds: scrypt runs
// with minisign's own limits.)
TEST_F(SigningFiles, EncryptedKeygenKeyWorksWithMinisign) {
  // The redirection 3<pw opens the password file on descriptor 3 of wq4zip alone, so the password
  // appears neither in its arguments nor on its standard input.
  RunResult made = shell(dir(), "echo 'open sesame' >pw && '" + std::string(WQ_ZIP) +
                                    "' keygen -p my.pub -s my.key --password-fd 3 3<pw");
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_NE(made.out.find("encrypted with your password"), std::string::npos) << made.out;
  // rfind with position 0 can match only at the very start, so this asks whether the file begins
  // with that text.
  EXPECT_EQ(text_of_file(at("my.key")).rfind("untrusted comment: ", 0), 0u);
  // The password must not end up readable in the key file.
  EXPECT_EQ(text_of_file(at("my.key")).find("open sesame"), std::string::npos);

  // Here minisign takes the same password from its standard input. The -x option names the
  // signature setup.sig, which verify would not find by itself, so it is passed with --detached
  // below.
  RunResult by_minisign = shell(dir(), "minisign -S -s my.key -m setup -x setup.sig <pw");
  ASSERT_EQ(by_minisign.status, 0) << by_minisign.err;
  RunResult checked =
      wq4zip({"verify", "--key", at("my.pub"), "--detached", at("setup.sig"), at("setup")});
  EXPECT_EQ(checked.status, 0) << checked.err;
}

// Reads the terminal into *seen until it holds `text` (or it ends, or 30 seconds pass).
bool read_until(int terminal, const std::string& text, std::string* seen) {
  // One deadline covers the whole call. The time left is worked out anew in each round, so output
  // that trickles in cannot stretch the wait past 30 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The search covers everything gathered so far, so a prompt split over two reads is still found.
  // Text seen by an earlier call counts too, as *seen is not cleared.
  while (seen->find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready = {terminal, POLLIN, 0};
    // The time left is tested before poll is called, because poll takes a negative timeout as
    // waiting without end.
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[512];
    ssize_t got = read(terminal, buffer, sizeof buffer);
    // On Linux, reading the master side fails with EIO once the program has closed the terminal,
    // so an error is the normal end of output here, just like 0.
    if (got <= 0) return false;
    seen->append(buffer, static_cast<size_t>(got));
  }
  return true;
}

// keygen on a terminal (its controlling terminal): asked twice, and nothing typed is echoed; two
// answers that differ make no key.
TEST_F(SigningFiles, KeygenAsksTwiceOnTheTerminalWithoutEcho) {
  struct Case {
    const char* name;
    const char* again;  // the second answer
    int status;
    const char* says;
  };
  // The two second answers differ only in the case of their last letter. Both contain "sesam",
  // which lets one search at the end look for an echo of either.
  const Case cases[] = {
      {"differ", "Open-sesamE", 1, "wq4zip: the two passwords differ"},
      {"agree", "Open-sesame", 0, "encrypted with your password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string public_path = at(std::string(c.name) + ".pub");
    const std::string secret_path = at(std::string(c.name) + ".key");
    int terminal = -1;
    // forkpty gives the child a session of its own, with the new terminal as its controlling
    // terminal and as its standard input, output and error. Prompts, messages and any echo
    // therefore all arrive in seen.
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      execl(WQ_ZIP, WQ_ZIP, "keygen", "-p", public_path.c_str(), "-s", secret_path.c_str(),
            static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit leaves without running the exit handlers copied from
      // the test program, and 127 is a status neither case expects.
      _exit(127);
    }
    std::string seen;
    // Nothing is typed until the prompt shows. Bytes sent while the terminal still echoes would
    // land in seen and fail the search for "sesam".
    EXPECT_TRUE(read_until(terminal, "Password for the new secret key: ", &seen)) << seen;
    // Eleven letters and the newline make 12 bytes.
    EXPECT_EQ(write(terminal, "Open-sesame\n", 12), 12);
    EXPECT_TRUE(read_until(terminal, "Password (once more): ", &seen)) << seen;
    const std::string again = std::string(c.again) + "\n";
    EXPECT_EQ(write(terminal, again.data(), again.size()), static_cast<ssize_t>(again.size()));
    // The byte 0x01 is not expected in the output, so this reads on until the terminal ends, and
    // its false result is no failure. Closing the terminal sooner would hang up on a program that
    // is still writing its keys.
    read_until(terminal, "\x01", &seen);  // to the end
    close(terminal);
    int wait_status = 0;
    ASSERT_EQ(waitpid(pid, &wait_status, 0), pid);
    EXPECT_TRUE(WIFEXITED(wait_status));
    EXPECT_EQ(WEXITSTATUS(wait_status), c.status) << seen;
    EXPECT_NE(seen.find(c.says), std::string::npos) << seen;
    EXPECT_EQ(seen.find("sesam"), std::string::npos) << seen;
    // Only the pair with matching answers may leave a secret key on the disk.
    EXPECT_EQ(fs::exists(secret_path), c.status == 0);
  }
}

TEST_F(SigningFiles, KeygenKeepsTheSecretKeyPrivateAndRefusesToOverwrite) {
  RunResult made = wq4zip({"keygen", "-W", "-p", at("w.pub"), "-s", at("w.key")});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_NE(made.out.find("NOT encrypted"), std::string::npos) << made.out;
  struct stat st;
  ASSERT_EQ(stat(at("w.key").c_str(), &st), 0);
  // Only the owner may read or write the secret key. The mask keeps the nine permission bits and
  // drops the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string secret = text_of_file(at("w.key"));
  const std::string public_key = text_of_file(at("w.pub"));

  // The public name is new and only the secret one is taken. keygen has to notice this before it
  // writes either file, or w2.pub would be left without its secret half.
  RunResult again = wq4zip({"keygen", "-W", "-p", at("w2.pub"), "-s", at("w.key")});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err,
            "wq4zip: '" + at("w.key") + "' already exists; give --force to replace it\n");
  EXPECT_FALSE(fs::exists(at("w2.pub")));
  EXPECT_EQ(text_of_file(at("w.key")), secret);

  RunResult forced = wq4zip({"keygen", "-W", "--force", "-p", at("w.pub"), "-s", at("w.key")});
  ASSERT_EQ(forced.status, 0) << forced.err;
  // --force must make a new pair, so both files have to change. One old half beside one new half
  // would not work together.
  EXPECT_NE(text_of_file(at("w.key")), secret);
  EXPECT_NE(text_of_file(at("w.pub")), public_key);
  // Asked again, because the replaced file must be as private as the first one.
  ASSERT_EQ(stat(at("w.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // minisign signs with it: the unencrypted form is minisign's.
  RunResult by_minisign = shell(dir(), "minisign -S -W -s w.key -m setup");
  EXPECT_EQ(by_minisign.status, 0) << by_minisign.err;
  // minisign has just written setup.minisig beside the file, so verify finds it unaided. That it
  // holds also shows that the new w.pub and w.key belong together.
  EXPECT_EQ(wq4zip({"verify", "--key", at("w.pub"), at("setup")}).status, 0);
}

// A key of minisign -G -W signs with wq4zip create --sign; wq4zip verify (the embedded signature)
// and minisign -Vm (the detached one) accept the file, which restores as before; a change of any
// byte fails both.
TEST_F(SigningFiles, SignedFileVerifiesWithBothToolsAndAnyChangedByteFailsBoth) {
  minisign_keys("mini");
  // With --sign and --detached together, one run makes both an embedded signature and
  // signed.minisig beside the file.
  RunResult made =
      wq4zip({"create", "-q", "--sign", at("mini.key"), "--detached", at("signed"), at("app")});
  ASSERT_EQ(made.status, 0) << made.err;
  // The signature sits in the block that the checksum covers, so the checksum must match the block
  // as finally signed.
  EXPECT_TRUE(block_checksum_holds(at("signed")));
  RunResult checked = wq4zip({"verify", "--key", at("mini.pub"), at("signed")});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_NE(checked.out.find("signed: the embedded signature holds, by key "), std::string::npos)
      << checked.out;
  EXPECT_NE(checked.out.find(" file:signed hashed\n"), std::string::npos) << checked.out;
  RunResult by_minisign = shell(dir(), "minisign -Vm signed -p mini.pub");
  EXPECT_EQ(by_minisign.status, 0) << by_minisign.err;
  EXPECT_EQ(wq4zip({"test", at("signed")}).status, 0);
  // Runs the file itself, which shows that its stub still accepts the archive with the signature
  // in place.
  RunResult restored = shell(dir(), "./signed ./out");
  EXPECT_EQ(restored.status, 0) << restored.out;
  EXPECT_EQ(text_of_file(at("out/README")), "read me\n");

  const wq_test::Bytes good = wq_test::read_file(at("signed"));
  // minisign looks for the signature under the name of the file it checks, so the copy needs a
  // signature called changed.minisig.
  fs::copy_file(at("signed.minisig"), at("changed.minisig"));
  for (const Position& position : positions_in(at("signed"))) {
    SCOPED_TRACE(position.what);
    // Each round starts again from the good bytes, so exactly one byte differs and no damage adds
    // up.
    wq_test::Bytes bytes = good;
    ASSERT_LT(position.offset, bytes.size());
    // Flips one bit, so the byte is sure to change: 0x41 becomes 0x51, and 0x51 would become 0x41.
    bytes[position.offset] ^= 0x10;
    wq_test::write_file(at("changed"), bytes);
    RunResult ours = wq4zip({"verify", "--key", at("mini.pub"), at("changed")});
    EXPECT_EQ(ours.status, 1) << ours.out;
    EXPECT_EQ(ours.out, "");
    EXPECT_NE(ours.err, "");
    // The detached signature covers the whole file, the embedded record and its padding included,
    // so minisign must refuse at every position as well.
    EXPECT_NE(shell(dir(), "minisign -Vm changed -p mini.pub -q").status, 0);
  }
}

// A file as wq4zip wrote it before the extension block: marked, no block; and one made by
// another tool, without the marker. Each holds one entry, "\OLD/f", of 40 bytes.
void write_blockless(const std::string& path, bool marked) {
  // The same stream goes into both kinds of file, so they differ only in how the entry and the
  // archive are built. The caller relies on the entry being called f when it looks for old-out/f.
  wq_test::Stream stream = wq_test::stream_of_size(40);
  std::vector<wq_test::EntryPlan> entries;
  entries.push_back(marked ? wq_test::marked_entry("\\OLD/f", stream, 0644)
                           : wq_test::entry("\\OLD/f", stream));
  wq_test::write_executable(path, wq_test::build_carrier(marked ? wq_test::marked_archive(entries)
                                                                : wq_test::archive(entries))
                                      .bytes);
}

// wq4zip sign adds a signature to a file made without one, with a block or without (its layout
// changes, and the file restores as before), then signs again in place; the mode stays.
TEST_F(SigningFiles, SignAddsTheRecordThenSignsInPlace) {
  minisign_keys("mini");
  // An uncommon mode, checked again at the end. A signer that wrote a new file with default
  // permissions would lose it.
  ASSERT_EQ(chmod(at("setup").c_str(), 0750), 0);
  const uint64_t unsigned_size = fs::file_size(at("setup"));
  RunResult first = wq4zip({"sign", at("mini.key"), at("setup")});
  ASSERT_EQ(first.status, 0) << first.err;
  const uint64_t signed_size = fs::file_size(at("setup"));
  // The file had no room for a signature, so adding the record must make it larger.
  EXPECT_GT(signed_size, unsigned_size);
  EXPECT_TRUE(block_checksum_holds(at("setup")));
  EXPECT_EQ(wq4zip({"verify", "--key", at("mini.pub"), at("setup")}).status, 0);
  EXPECT_EQ(wq4zip({"test", at("setup")}).status, 0);
  RunResult restored = shell(dir(), "./setup ./out");
  EXPECT_EQ(restored.status, 0) << restored.out;
  EXPECT_EQ(text_of_file(at("out/bin/tool")), std::string(3000, 't') + "tool\n");

  write_blockless(at("old"), true);
  RunResult old = wq4zip({"sign", at("mini.key"), at("old")});
  ASSERT_EQ(old.status, 0) << old.err;
  EXPECT_EQ(wq4zip({"verify", "--key", at("mini.pub"), at("old")}).status, 0);
  RunResult old_restored = shell(dir(), "./old ./old-out /Q");
  EXPECT_EQ(old_restored.status, 0) << old_restored.out;
  // The raw size is that of the unpacked stream, so this compares the restored file with what was
  // packed.
  EXPECT_EQ(fs::file_size(at("old-out/f")), wq_test::stream_of_size(40).raw.size());

  RunResult again = wq4zip({"sign", "--detached", at("mini.key"), at("setup")});
  ASSERT_EQ(again.status, 0) << again.err;
  // The record is there already, so the second signing fills it again and the size must stay as it
  // was.
  EXPECT_EQ(fs::file_size(at("setup")), signed_size);
  EXPECT_EQ(wq4zip({"verify", "--key", at("mini.pub"), at("setup")}).status, 0);
  EXPECT_EQ(shell(dir(), "minisign -Vm setup -p mini.pub").status, 0);
  struct stat st;
  ASSERT_EQ(stat(at("setup").c_str(), &st), 0);
  // The mask 07777 takes in the set-id and sticky bits too, so none of them may appear.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  for (const auto& entry : fs::directory_iterator(dir())) {
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();  // no temporary file
  }
}

// With SOURCE_DATE_EPOCH the trusted comment carries that time, so a file made the same again is
// signed to the same bytes.
TEST_F(SigningFiles, WithSourceDateEpochTheSignedFileIsTheSameEveryTime) {
  // One key pair serves both rounds, as another key would change the signature.
  minisign_keys("mini");
  // Two directories let both files be called setup. The trusted comment carries the file name, so
  // files named one and two would differ in their signed bytes.
  for (const std::string directory : {"one", "two"}) {
    std::string command = "mkdir " + directory;
    // The variable is set for this one command only and does not reach the other programs the test
    // runs.
    command += " && SOURCE_DATE_EPOCH=1766620800 '";
    command += WQ_ZIP;
    command += "' create -q --sign mini.key " + directory + "/setup app";
    RunResult made = shell(dir(), command);
    ASSERT_EQ(made.status, 0) << made.err;
  }
  // Compares the whole files, signature included, so any trace of the clock or of random data
  // would show.
  EXPECT_EQ(wq_test::read_file(at("one/setup")), wq_test::read_file(at("two/setup")));
  RunResult checked = wq4zip({"verify", "--key", at("mini.pub"), at("one/setup")});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_NE(checked.out.find("trusted comment: timestamp:1766620800 file:setup hashed\n"),
            std::string::npos)
      << checked.out;
}

TEST_F(SigningFiles, RefusalsSayWhy) {
  // The shape is right, a comment line and then a data line, but the data is not base64. The
  // refusal must name that line.
  sandbox_.make_file("work/junk.sig", "untrusted comment: x\nnot base64\n");
  minisign_keys("mini");
  // Built without the marker, so sign has to turn it down as a file of another tool.
  write_blockless(at("other"), false);
  fs::create_symlink(at("setup"), at("link"));
  struct Case {
    std::vector<std::string> args;
    int status;
    // Only the beginning of standard error is compared with this text.
    std::string err;
  };
  // Status 2 goes with a command line that cannot be carried out as given, 1 with a job that fails
  // on its files. No row succeeds in signing, so the rows share setup, which must stay unsigned
  // for the "not signed" row.
  const Case cases[] = {
      {{"verify", at("setup")},
       2,
       "wq4zip: verify needs --key PUBKEY\nTry 'wq4zip --help' for more information.\n"},
      {{"verify", "--key", at("mini.pub")},
       2,
       "wq4zip: verify needs exactly one FILE\nTry 'wq4zip --help' for more information.\n"},
      {{"verify", "--key", at("mini.pub"), at("setup")},
       1,
       "wq4zip: " + at("setup") + ": not signed: no signature in it, and no '" +
           at("setup.minisig") + "' beside it\n"},
      {{"verify", "--key", at("setup"), at("setup")},
       1,
       "wq4zip: '" + at("setup") + "' is too large to be a key or signature file\n"},
      {{"verify", "--key", at("mini.pub"), "--detached", at("junk.sig"), at("setup")},
       1,
       "wq4zip: signature '" + at("junk.sig") +
           "' is damaged: its data line is missing or not base64\n"},
      {{"verify", "--key", at("nothing.pub"), at("setup")},
       1,
       "wq4zip: no public key file '" + at("nothing.pub") + "', nor is it a public key\n"},
      {{"keygen", "--password-fd", "x"},
       2,
       "wq4zip: bad --password-fd 'x': use a descriptor number\nTry 'wq4zip --help' for more "
       "information.\n"},
      {{"sign", at("mini.key"), at("other")},
       1,
       "wq4zip: cannot sign '" + at("other") +
           "': it was not made by wq4zip; sign it with a detached signature (minisign -S)\n"},
      {{"sign", at("mini.key"), at("link")},
       1,
       "wq4zip: '" + at("link") + "' is a symbolic link; name the file it points to\n"},
      {{"create", "--sign", at("mini.key"), "-", at("app")},
       2,
       "wq4zip: --sign writes a file: the signature covers the whole file, so it cannot go to "
       "standard output\n"},
      {{"create", "--sign", at("mini.key"), "--password-fd", "0", "--files-from", "-", at("out")},
       2,
       "wq4zip: --password-fd 0 and --files-from - would both read standard input\n"},
      {{"sign", at("mini.key")},
       2,
       "wq4zip: sign needs SECKEY and FILE\nTry 'wq4zip --help' for more information.\n"},
  };
  for (const Case& c : cases) {
    // The last argument serves as the label, so each row needs at least one argument.
    SCOPED_TRACE(c.args.back());
    RunResult result = wq4zip(c.args);
    EXPECT_EQ(result.status, c.status);
    // Cuts the output to the length of the expected text. Output that is shorter than expected
    // still fails.
    EXPECT_EQ(result.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
