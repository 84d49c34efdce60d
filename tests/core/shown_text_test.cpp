// A file's text in a message: control bytes written out, long text cut.
#include "core/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaly {
namespace {

TEST(Shown_Text, Control_Bytes_Are_Written_Out_And_Printable_Text_Stays) {
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"198,5", "\"198,5\""},
      {"12.5abc", "\"12.5abc\""},
      // A terminal would clear the screen and print a line of its own.
      {"\x1b[2J\rconverged", "\"\\x1B[2J\\x0Dconverged\""},
      {std::string("1\0" "5", 3), "\"1\\x005\""},
      {"tab\there", "\"tab\\x09here\""},
      {"\xc3\xa9", "\"\\xC3\\xA9\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Shown_Text(c.text), c.shown);
}

TEST(Shown_Text, A_Long_Text_Is_Cut_After_Its_First_Bytes) {
  const std::string long_text(40000000, '7');
  const std::string shown = Shown_Text(long_text);
  EXPECT_EQ(shown, "\"" + std::string(Max_Shown_Bytes, '7') + "...\"");
  // Exactly the limit: no ellipsis.
  EXPECT_EQ(Shown_Text(std::string(Max_Shown_Bytes, 'a')), "\"" + std::string(Max_Shown_Bytes, 'a') + "\"");
  EXPECT_EQ(Escaped_Text("\x1b" "abc", 2), "\\x1Ba...");
}

TEST(Without_Controls, A_Path_Keeps_Its_Letters_And_Loses_Its_Control_Bytes) {
  EXPECT_EQ(Without_Controls("/home/r\xc3\xa9mi/donn\xc3\xa9" "es.xy"), "/home/r\xc3\xa9mi/donn\xc3\xa9" "es.xy");
  EXPECT_EQ(Without_Controls("a\x1b[2Jb\x7f\n"), "a\\x1B[2Jb\\x7F\\x0A");
}

}  // namespace
}  // namespace tessaly
