// kxshell's command line: each option, the two forms of a value, and what is refused.
#include "shell/command_line.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

// A case names just the fields of want that differ from a default CommandLine, so the test also
// notices an option that changes a field it should leave alone.
struct Case {
  std::vector<std::string> args;
  CommandLine want;
};

// GoogleTest calls this to show a failing case. The brackets keep the arguments apart: a directory
// with a blank prints as kxshell [--directory] [/srv/my reports].
void PrintTo(const Case& c, std::ostream* os) {
  *os << "kxshell";
  for (const std::string& a : c.args) *os << " [" << a << "]";
}

class ReadCommandLine : public ::testing::TestWithParam<Case> {};

// Compares the other fields even where an error is expected: --help followed by REPORTS.DAT must
// give both help and the error, and --no-mouse=yes must leave mouse at its default.
TEST_P(ReadCommandLine, GivesTheOptionsOrSaysWhatIsWrong) {
  const CommandLine got = readCommandLine(GetParam().args);
  const CommandLine& want = GetParam().want;
  EXPECT_EQ(got.error, want.error);
  EXPECT_EQ(got.help, want.help);
  EXPECT_EQ(got.version, want.version);
  EXPECT_EQ(got.directory, want.directory);
  EXPECT_EQ(got.database, want.database);
  EXPECT_EQ(got.mouse, want.mouse);
}

// An empty value counts as a missing one, so --directory= and a bare --directory as the last
// argument share one message. An option's value may follow as the next argument or after '='.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadCommandLine,
    // clang-format off
    ::testing::Values(
        Case{{}, {}},
        Case{{"--help"}, {.help = true}},
        Case{{"--version"}, {.version = true}},
        Case{{"--no-mouse"}, {.mouse = false}},
        Case{{"--directory", "/srv/my reports"}, {.directory = "/srv/my reports"}},
        Case{{"--directory=rel/dir", "--no-mouse"}, {.directory = "rel/dir", .mouse = false}},
        // A value is taken whole, whatever it looks like.
        Case{{"--directory", "--help"}, {.directory = "--help"}},
        Case{{"--bogus"}, {.error = "unknown option '--bogus'"}},
        Case{{"-h"}, {.error = "unknown option '-h'"}},
        Case{{"--help", "REPORTS.DAT"}, {.help = true, .error = "unexpected argument 'REPORTS.DAT'"}},
        Case{{"--directory"}, {.error = "--directory needs a value: --directory DIR"}},
        Case{{"--directory="}, {.error = "--directory needs a value: --directory DIR"}},
        Case{{"--no-mouse=yes"}, {.error = "--no-mouse takes no value"}},
        // A connection string holds '=' and blanks of its own: only the first '=' parts it.
        Case{{"--database=host=db dbname=kx"}, {.database = "host=db dbname=kx"}},
        Case{{"--database", "postgresql://db/kx"}, {.database = "postgresql://db/kx"}},
        Case{{"--database"}, {.error = "--database needs a value: --database CONNINFO"}}));
// clang-format on

TEST(CommandLineDatabase, AnOptionWinsOverTheEnvironment) {
  // The second argument stands for the environment's setting, with null for none; the result ""
  // means that no database is used.
  EXPECT_EQ(databaseToUse(readCommandLine({}), nullptr), "");
  EXPECT_EQ(databaseToUse(readCommandLine({}), "dbname=team"), "dbname=team");
  EXPECT_EQ(databaseToUse(readCommandLine({"--database", "dbname=mine"}), "dbname=team"), "dbname=mine");
  // A directory given is the files there, whatever the environment says.
  EXPECT_EQ(databaseToUse(readCommandLine({"--directory", "demo"}), "dbname=team"), "");
  // With both options given, the database named on the command line wins over the directory, and
  // over the environment too.
  EXPECT_EQ(databaseToUse(readCommandLine({"--directory", "demo", "--database", "dbname=mine"}), "dbname=team"),
            "dbname=mine");
}

TEST(CommandLineHelp, NamesEveryOptionAndWhereTheInstalledHelpIs) {
  // The usage line is compared as a whole, so a new or reordered option has to be entered here as
  // well.
  EXPECT_EQ(usageLine(), "Usage: kxshell [--directory DIR] [--database CONNINFO] [--no-mouse] [--help] [--version]");
  const std::string text = helpText("/opt/kx/share/kxshell");
  // Searching backwards from position 0 can match only at the very start, so this is a test that
  // the help opens with the usage line.
  EXPECT_EQ(text.rfind(usageLine() + "\n", 0), 0u);
  // The leading line break in a part makes the option start its line, and the one after the path
  // makes the path end its line.
  for (const char* part : {"\n  --directory DIR      use the data files", "\n  --database CONNINFO  keep",
                           "\n  --no-mouse           ", "\n  --help   ", "\n  --version  ", "/opt/kx/share/kxshell\n"})
    EXPECT_NE(text.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace kx
