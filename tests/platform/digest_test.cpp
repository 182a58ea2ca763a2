/*
 * Compares fixed hex digests with those of text held in memory, then checks that digesting an
 * opened file gives the same answer.
 */
#include "platform/digest.h"

#include "support/fixture_machine.h"

#include <gtest/gtest.h>

#include <string>

using namespace tolvaskern::platform;

// The standard's own examples, and a file read in pieces as one digest.
TEST(Sha256, KnownDigestsAndAFileReadPieceByPiece)
{
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    tolvaskern::test_support::FixtureMachine m;
    m.install();
    std::string bytes;
    // The 3 MiB plus 7 bytes leave a short last piece when reading in power-of-two sizes.
    for (std::size_t i = 0; bytes.size() < (std::size_t{3} << 20) + 7; ++i) bytes += static_cast<char>(i * 31 % 251);
    m.write_file("C:\\big.bin", bytes);
    auto file = ReadFile::open("C:\\big.bin");
    ASSERT_TRUE(file);
    auto digest = sha256_of(*file);
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->size, bytes.size());
    EXPECT_EQ(digest->sha256, sha256_hex(bytes));
}
