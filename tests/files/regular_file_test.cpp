/*
 * Checks that Read_Regular_File returns a file's bytes unchanged, including a NUL byte and a final
 * high byte, with or without a size limit. It also checks that it throws File_Error when the file
 * is over the limit or has been removed.
 */
#include "files/regular_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/errors.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

TEST(RegularFile, ReadsEveryByteAndRefusesWhatIsTooLarge) {
  const fs::path path = fs::temp_directory_path() / ("tessaly_regular_" + std::to_string(::getpid()));
  std::string bytes(200000, 'x');  // more than one read's worth
  bytes[5] = '\0';
  bytes[199999] = '\xff';
  std::ofstream(path, std::ios::binary) << bytes;
  EXPECT_EQ(Read_Regular_File(path.string(), "pattern file"), bytes);
  // A limit equal to the size, 200000, is accepted. One byte less is refused, and the message
  // names the given purpose and that limit.
  EXPECT_EQ(Read_Regular_File(path.string(), "pattern file", bytes.size()), bytes);
  try {
    Read_Regular_File(path.string(), "initial values from", bytes.size() - 1);
    ADD_FAILURE() << "a file past the limit was read";
  } catch (const File_Error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot load initial values from \"" + path.string() +
                                         "\": it is larger than 199999 bytes.");
  }
  fs::remove(path);
  EXPECT_THROW(Read_Regular_File(path.string(), "pattern file"), File_Error);  // gone
}

}  // namespace
}  // namespace tessaly
