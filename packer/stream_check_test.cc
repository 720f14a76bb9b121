#include "packer/stream_check.h"

#include <gtest/gtest.h>

#include <string_view>

#include "tests/support/archive_builder.h"

namespace packer {
namespace {

using wq_test::Bytes;

std::string_view view(const Bytes& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(CheckStream, FindsTheByteThatHoldsTheEndCode) {
  for (const wq_test::DclVector& vector : wq_test::dcl_vectors()) {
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

}  // namespace
}  // namespace packer
