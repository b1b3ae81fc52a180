// Two users' changes of one memo put together: nothing either of them wrote is lost, and where
// both changed the same lines both are there, marked.
#include "forms/memo_merge.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

// Both texts under their marks; "" stands for no lines at all.
std::string marked(const std::string& theirs, const std::string& mine) {
  auto lines = [](const std::string& t) { return t.empty() ? t : t + "\n"; };
  return std::string(kTheirLinesMark) + "\n" + lines(theirs) + kYourLinesMark + "\n" + lines(mine) + kBothEndMark;
}

TEST(BothTexts, KeepWhatEachChangedAndMarkWhatBothChanged) {
  struct Case {
    const char* what;
    std::string base, theirs, mine, both;
  };
  const Case cases[] = {
      {"each added a line at the end", "Ask Tom", "Ask Tom\nTheirs", "Ask Tom\nMine",
       "Ask Tom\n" + marked("Theirs", "Mine")},
      {"one changed a line, the other added one", "One\nTwo\nThree", "One\n2\nThree", "One\nTwo\nThree\nFour",
       "One\n2\nThree\nFour"},
      {"each changed another line", "One\nTwo\nThree", "1\nTwo\nThree", "One\nTwo\n3", "1\nTwo\n3"},
      {"both made the same change", "One\nTwo", "One\n2", "One\n2", "One\n2"},
      {"they removed a line, the user changed another", "One\nTwo\nThree\nFour", "One\nThree\nFour",
       "One\nTwo\nThree\n4", "One\nThree\n4"},
      {"changes side by side count as the same lines", "One\nTwo\nThree", "One\nThree", "One\nTwo\n3",
       "One\n" + marked("Three", "Two\n3")},
      {"they removed the line the user changed", "One\nTwo\nThree", "One\nThree", "One\n2\nThree",
       "One\n" + marked("", "2") + "\nThree"},
      {"no memo before, each wrote one", "", "Theirs", "Mine", marked("Theirs", "Mine")},
      {"the other emptied it, the user added to it", "Keep", "", "Keep\nMore", marked("", "Keep\nMore")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(bothTexts(c.base, c.theirs, c.mine), c.both);
  }
}

}  // namespace
}  // namespace kx
