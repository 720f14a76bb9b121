/*
 * Holds check_stream to two yardsticks: the end position recorded with each reference stream, and
 * a slow decode that feeds explode byte by byte. one_byte_check runs that decode through
 * one_byte_decode, and repeats it on shorter prefixes when the end falls inside the first
 * delivery. The callbacks keep their state in one_byte, which each decode resets, so results are
 * copied out before the next one starts.
 */
#include "packer/stream_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "archive/wq4zip_fields.h"
#include "codec/explode.h"
#include "tests/support/archive_builder.h"

namespace packer {
namespace {

using wq_test::Bytes;

std::string_view view(const Bytes& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(CheckStream, FindsTheByteThatHoldsTheEndCode) {
  for (const wq_test::ReferenceStream& vector : wq_test::reference_streams()) {
    SCOPED_TRACE(vector.stream);
    MemorySource source(view(vector.packed));
    StreamCheck check = check_stream(source, 0, static_cast<uint32_t>(vector.packed.size()));
    EXPECT_EQ(check.status, 0);
    EXPECT_FALSE(check.ran_past_end);
    EXPECT_EQ(check.used, vector.used_bytes);
    EXPECT_EQ(check.spare, vector.stream_bytes - vector.used_bytes);
    EXPECT_FALSE(check.spare_nonzero);
    EXPECT_EQ(check.unpacked, vector.raw.size());
  }
}

// ---- The same verdicts as a byte-at-a-time decode

// What check_stream told before it handed out whole deliveries: the stream fed one byte at a
// time after a first delivery of five (filled up with zeros), so that the byte delivered last
// is the one that holds the end code's last bit, and for a stream that ends inside the first
// delivery the shortest prefix that still decodes to its end.
struct OneByteFeed {
  const Bytes* packed = nullptr;
  size_t first_real = 0;
  // While set, nothing follows the first delivery, so a request for more shows that the prefix is
  // too short.
  bool probing = false;
  bool first = true;
  size_t delivered = 0;
  bool asked_past_end = false;
  uint64_t unpacked = 0;
  uint32_t crc = kCrc32Start;
};
OneByteFeed one_byte;
uint8_t reference_work_area[kExplodeWorkAreaSize];

uint16_t one_byte_input(void* context, uint8_t* buffer, uint16_t*) {
  OneByteFeed& feed = *static_cast<OneByteFeed*>(context);
  if (feed.first) {
    feed.first = false;
    std::memset(buffer, 0, 5);
    std::memcpy(buffer, feed.packed->data(), feed.first_real);
    feed.delivered = feed.first_real;
    // Five is returned even when fewer bytes are real, because the decoder gives up with status 3
    // on a first delivery of 4 bytes or fewer.
    return 5;
  }
  if (feed.probing || feed.delivered >= feed.packed->size()) {
    feed.asked_past_end = true;
    return 0;
  }
  buffer[0] = (*feed.packed)[feed.delivered++];
  return 1;
}

uint16_t one_byte_output(void* context, uint8_t* buffer, uint16_t* count) {
  OneByteFeed& feed = *static_cast<OneByteFeed*>(context);
  feed.unpacked += *count;
  feed.crc = crc32_update(feed.crc, buffer, *count);
  return *count;
}

ExplodeStatus one_byte_decode(const Bytes& packed, size_t first_real, bool probing) {
  one_byte = OneByteFeed{};
  one_byte.packed = &packed;
  one_byte.first_real = first_real;
  one_byte.probing = probing;
  return explode(one_byte_input, one_byte_output, &one_byte, reference_work_area);
}

StreamCheck one_byte_check(const Bytes& packed) {
  StreamCheck check = {};
  // Fed to the decoder, an empty stream would turn into five zero bytes, so its status is set
  // without a decode.
  if (packed.empty()) {
    check.status = static_cast<uint16_t>(ExplodeStatus::kShortHeader);
    return check;
  }
  const size_t first = std::min<size_t>(5, packed.size());
  const ExplodeStatus status = one_byte_decode(packed, first, false);
  check.status = static_cast<uint16_t>(status);
  check.ran_past_end = one_byte.asked_past_end;
  check.unpacked = one_byte.unpacked;
  check.crc = one_byte.crc;
  check.used = one_byte.delivered;
  if (status != ExplodeStatus::kOk) return check;
  // Nothing was fed after the first delivery, so the end code lies somewhere within it and the
  // count cannot tell where. The prefixes are tried shortest first, and the first to reach the end
  // without asking for more wins. With 9 packed bytes and an end code found at prefix 4, used
  // drops from 5 to 4 and spare becomes 5. When no prefix does, used stays at first.
  if (one_byte.delivered == first) {
    for (size_t prefix = 1; prefix < first; ++prefix) {
      if (one_byte_decode(packed, prefix, true) == ExplodeStatus::kOk && !one_byte.asked_past_end) {
        check.used = prefix;
        break;
      }
    }
  }
  check.spare = packed.size() - check.used;
  check.spare_nonzero = std::any_of(packed.begin() + static_cast<ptrdiff_t>(check.used),
                                    packed.end(), [](uint8_t b) { return b != 0; });
  return check;
}

TEST(CheckStream, GivesTheVerdictsOfAByteAtATimeDecode) {
  // Every vector and what can happen to one: spare bytes beyond a delivery, zero or not, cuts
  // inside and at the start, a flipped bit.
  struct Variant {
    const char* name;
    Bytes (*make)(const wq_test::ReferenceStream&);
  };
  const Variant variants[] = {
      {"as it is", [](const wq_test::ReferenceStream& v) { return v.packed; }},
      {"3000 zeros after it",
       [](const wq_test::ReferenceStream& v) {
         Bytes b = v.packed;
         b.resize(b.size() + 3000, 0);
         return b;
       }},
      {"2500 zeros and a one after it",
       [](const wq_test::ReferenceStream& v) {
         Bytes b = v.packed;
         b.resize(b.size() + 2500, 0);
         // The one comes last, so spare_nonzero is only right if the check looks through all the
         // zeros before it.
         b.push_back(1);
         return b;
       }},
      {"its last used byte cut",
       [](const wq_test::ReferenceStream& v) {
         // Without the byte that holds its last bit, the end code is incomplete by the smallest
         // possible cut.
         return Bytes(v.packed.begin(),
                      v.packed.begin() + static_cast<ptrdiff_t>(v.used_bytes - 1));
       }},
      {"cut in half",
       [](const wq_test::ReferenceStream& v) {
         return Bytes(v.packed.begin(),
                      v.packed.begin() + static_cast<ptrdiff_t>(v.used_bytes / 2));
       }},
      {"its first 4 bytes",
       [](const wq_test::ReferenceStream& v) {
         // Here and in the next variant the real bytes are too few for a first delivery, yet
         // check_stream must decode them as the reference does, with zeros making up five.
         return Bytes(v.packed.begin(), v.packed.begin() + 4);
       }},
      {"its first 3 bytes",
       [](const wq_test::ReferenceStream& v) {
         return Bytes(v.packed.begin(), v.packed.begin() + 3);
       }},
      {"a bit flipped a third of the way in",
       [](const wq_test::ReferenceStream& v) {
         Bytes b = v.packed;
         // The lower bound of 2 spares the literal mode and dictionary bytes that open a stream:
         // 30 bytes flip in byte 10, while 5 bytes, where a third is 1, flip in byte 2.
         b[std::max<size_t>(2, b.size() / 3)] ^= 0x10;
         return b;
       }},
  };
  for (const wq_test::ReferenceStream& vector : wq_test::reference_streams()) {
    for (const Variant& variant : variants) {
      SCOPED_TRACE(vector.stream + ", " + variant.name);
      const Bytes packed = variant.make(vector);
      MemorySource source(view(packed));
      const StreamCheck check = check_stream(source, 0, static_cast<uint32_t>(packed.size()));
      const StreamCheck expected = one_byte_check(packed);
      EXPECT_EQ(check.status, expected.status);
      EXPECT_EQ(check.ran_past_end, expected.ran_past_end);
      EXPECT_EQ(check.unpacked, expected.unpacked);
      EXPECT_EQ(check.crc, expected.crc);
      // On failure used counts the bytes handed over, which depends on the size of the deliveries,
      // so the two decodes may differ there.
      if (expected.status == 0) {
        EXPECT_EQ(check.used, expected.used);
        EXPECT_EQ(check.spare, expected.spare);
        EXPECT_EQ(check.spare_nonzero, expected.spare_nonzero);
      }
    }
  }
}

}  // namespace
}  // namespace packer
