// The inflate and CRC library picks its code for the processor at run time
// (CPUID). Its portable CRC, the one taken on a processor without the newer
// instructions, must give what the dispatched one and zlib give.
#include <gtest/gtest.h>

#include <string>

#include <isa-l/crc.h>
#include <zlib.h>

namespace {

TEST(PortableCodeTest, PortableCrcAgreesWithTheDispatchedOneAndZlib)
{
    std::string data(3 * 1024 * 1024 + 5, '\0');
    unsigned seed = 7;
    for (char& c : data) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    // The portable function takes its data through a pointer to non-const.
    auto* bytes = reinterpret_cast<unsigned char*>(&data[0]);

    for (size_t length : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{63}, size_t{64}, size_t{255},
                          size_t{4103}, data.size()}) {
        SCOPED_TRACE(length);
        const std::uint32_t expected = static_cast<std::uint32_t>(crc32(0, bytes, static_cast<uInt>(length)));
        EXPECT_EQ(crc32_gzip_refl(0, bytes, length), expected);
        EXPECT_EQ(crc32_gzip_refl_base(0, bytes, length), expected);
        // Continued over two parts, as the reader does from piece to piece.
        const size_t half = length / 2;
        EXPECT_EQ(crc32_gzip_refl_base(crc32_gzip_refl_base(0, bytes, half), bytes + half, length - half), expected);
    }
}

} // namespace
