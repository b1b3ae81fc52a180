// kxdevices, the tool that fills ROZODI.DAT: its commands on good and bad input, and that a
// refused command writes nothing.
#include "tools/kxdevices/kxdevices.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "data/rozodi.h"
#include "runtime/files/data_file.h"
#include "tests/testing/sql.h"
#include "tests/testing/temp_dir.h"

namespace kx {
namespace {

class KxDevicesTest : public ::testing::Test {
 protected:
  KxDevicesTest() { ROZODI.close(); }
  ~KxDevicesTest() override { ROZODI.close(); }

  // Runs the tool as its main would; ROZODI is closed afterwards, as at the end of a process.
  int run(const std::vector<std::string>& args) {
    out.str("");
    err.str("");
    int status = devices::run(args, environment, out, err);
    ROZODI.close();
    return status;
  }
  std::string list() {
    EXPECT_EQ(run({"list"}), 0) << err.str();
    return out.str();
  }
  static void writeFile(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
  }
  static std::string bytesOf(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  testing::TempDir dir;
  std::ostringstream out, err;
  const char* environment = nullptr;  // KX_DATABASE
};

const char* const kHeader = "PORT           DESCRIPTION     ORDER\n";

TEST_F(KxDevicesTest, AddListChangeRemove) {
  // A list, and a command that fails, create nothing.
  EXPECT_EQ(run({"list"}), 0);
  EXPECT_EQ(out.str(), kHeader);
  EXPECT_EQ(run({"remove", "LPT1"}), 1);
  EXPECT_EQ(run({"change", "LPT1", "--order", "3"}), 1);
  EXPECT_EQ(err.str(), "kxdevices: no device \"LPT1\" on file\n");
  EXPECT_FALSE(std::filesystem::exists("ROZODI.DAT"));
  ASSERT_EQ(run({"add", "LPT1", "Laser printer", "2"}), 0) << err.str();
  EXPECT_EQ(out.str(), "created ROZODI.DAT\nadded LPT1\n");
  ASSERT_EQ(run({"add", "SCREEN", "Caf\xC3\xA9 view", "-1.5"}), 0) << err.str();
  ASSERT_EQ(run({"add", "COM1", "", " 2 "}), 0) << err.str();
  // The device list's order: ORDER, then PORT; text back in UTF-8.
  EXPECT_EQ(list(), std::string(kHeader) +
                        "SCREEN         Caf\xC3\xA9 view       -1.5\n"
                        "COM1                           2\n"
                        "LPT1           Laser printer   2\n");
  ASSERT_EQ(run({"remove", "lpt1"}), 0) << err.str();
  EXPECT_EQ(out.str(), "removed lpt1\n");
  EXPECT_EQ(run({"remove", "LPT1"}), 1);
  EXPECT_EQ(err.str(), "kxdevices: no device \"LPT1\" on file\n");
  EXPECT_EQ(list(), std::string(kHeader) +
                        "SCREEN         Caf\xC3\xA9 view       -1.5\n"
                        "COM1                           2\n");

  // Changed in place: the same record, the other values kept.
  const std::string position = testing::Sql("ROZODI.DAT").one("SELECT POSITION FROM ROZODI WHERE PORT = 'COM1'");
  ASSERT_EQ(run({"change", "com1", "--description", "Serial", "--order=-3"}), 0) << err.str();
  EXPECT_EQ(out.str(), "changed com1\n");
  ASSERT_EQ(run({"change", "SCREEN", "--order", "7"}), 0) << err.str();
  EXPECT_EQ(list(), std::string(kHeader) +
                        "COM1           Serial          -3\n"
                        "SCREEN         Caf\xC3\xA9 view       7\n");
  EXPECT_EQ(testing::Sql("ROZODI.DAT").one("SELECT POSITION FROM ROZODI WHERE PORT = 'COM1'"), position);
  const std::string before = bytesOf("ROZODI.DAT");
  EXPECT_EQ(run({"change", "COM1", "--order", "soon"}), 1);
  EXPECT_EQ(err.str(), "kxdevices: ORDER \"soon\" is not a number\n");
  EXPECT_EQ(run({"change", "COM1"}), 2);
  EXPECT_EQ(run({"change", "COM1", "--colour", "red"}), 2);
  EXPECT_EQ(bytesOf("ROZODI.DAT"), before);
}

TEST_F(KxDevicesTest, TheSamePlaceOptionsAsKxShell) {
  std::filesystem::create_directory("demo");
  ASSERT_EQ(run({"--directory", "demo", "add", "LPT1", "Laser", "1"}), 0) << err.str();
  EXPECT_TRUE(std::filesystem::exists("demo/ROZODI.DAT"));
  EXPECT_FALSE(std::filesystem::exists("ROZODI.DAT"));
  // Given on the command line, the directory wins over KX_DATABASE, wherever it stands.
  environment = "host=/nowhere dbname=nothing";
  ASSERT_EQ(run({"list", "--directory=demo"}), 0) << err.str();
  EXPECT_EQ(out.str(), std::string(kHeader) + "LPT1           Laser           1\n");
  EXPECT_EQ(run({"list", "--directory", "gone"}), 1);
  EXPECT_EQ(err.str(), "kxdevices: cannot use the directory 'gone': No such file or directory\n");
  EXPECT_EQ(run({"list", "--directory"}), 2);
  EXPECT_EQ(err.str().substr(0, err.str().find('\n')), "kxdevices: --directory needs a value: --directory DIR");
  EXPECT_EQ(run({"--database", "host=db s3cret", "list"}), 1);
  EXPECT_EQ(err.str(),
            "kxdevices: the database to use (--database or KX_DATABASE): not a valid connection string or URI\n");
}

struct BadAdd {
  std::vector<std::string> args;
  std::string message;
  int status = 1;
};

const std::string kUsage =
    "\nUsage: kxdevices [--directory DIR | --database CONNINFO] list | add PORT DESCRIPTION ORDER |\n"
    "       change PORT [--description D] [--order N] | remove PORT | import FILE.csv\nTry 'kxdevices --help'.";

TEST_F(KxDevicesTest, BadValuesAreRefusedByNameAndWriteNothing) {
  ASSERT_EQ(run({"add", "LPT1", "Laser", "1"}), 0);
  const std::string before = bytesOf("ROZODI.DAT");
  // clang-format off
  const std::vector<BadAdd> cases = {
      {{"add", "PRINTER-NUMBER-7", "x", "1"}, "PORT \"PRINTER-NUMBER-7\" is longer than 14 characters"},
      {{"add", "P", "A description too long", "1"},
       "DESCRIPTION \"A description too long\" is longer than 15 characters"},
      {{"add", "\xC5\x81" "DZ", "x", "1"}, "PORT \"\xC5\x81" "DZ\" has characters that are not in code page 437"},
      {{"add", "P", "snow \xE2\x98\x83", "1"},
       "DESCRIPTION \"snow \xE2\x98\x83\" has characters that are not in code page 437"},
      // Control characters are shown escaped: they would act on the terminal.
      {{"add", "P", "tab\there", "1"}, "DESCRIPTION \"tab\\x09here\" has characters that are not in code page 437"},
      {{"add", "\x1B[2J", "x", "1"}, "PORT \"\\x1B[2J\" has characters that are not in code page 437"},
      {{"add", "P", "8-bit \xC2\x9B" "2J, broken \xFF", "1"},
       "DESCRIPTION \"8-bit \\xC2\\x9B2J, broken \\xFF\" has characters that are not in code page 437"},
      {{"add", "P", "x", "first"}, "ORDER \"first\" is not a number"},
      {{"add", "P", "x", "1,5"}, "ORDER \"1,5\" is not a number"},
      {{"add", "P", "x", ""}, "ORDER \"\" is not a number"},
      {{"add", "P", "x", "nan"}, "ORDER \"nan\" is not a number"},
      {{"add", "MY LASER", "x", "1"}, "PORT \"MY LASER\" contains a blank"},
      {{"add", "", "x", "1"}, "PORT is empty"},
      {{"add", "lpt1", "again", "3"}, "PORT \"lpt1\" is already on file (as \"LPT1\")"},
      {{"import", "missing.csv"}, "cannot read missing.csv: No such file or directory"},
      {{"import", "."}, "cannot read .: Is a directory"},
      // A command line it does not know: status 2, and the usage.
      {{"add", "P", "x"}, "add takes PORT DESCRIPTION ORDER" + kUsage, 2},
      {{"frobnicate"}, "unknown command 'frobnicate'" + kUsage, 2},
      {{"--bogus"}, "unknown option '--bogus'" + kUsage, 2},
      {{"--version", "x"}, "--version takes no arguments" + kUsage, 2},
      {{}, "no command given" + kUsage, 2},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(run(c.args), c.status);
    EXPECT_EQ(err.str(), "kxdevices: " + c.message + "\n");
  }
  EXPECT_EQ(bytesOf("ROZODI.DAT"), before);
}

TEST_F(KxDevicesTest, RefusedAddDoesNotCreateTheFile) {
  EXPECT_EQ(run({"add", "P", "x", "one"}), 1);
  EXPECT_FALSE(std::filesystem::exists("ROZODI.DAT"));
}

TEST_F(KxDevicesTest, ImportTakesHeaderQuotesAndLineEnds) {
  writeFile("devices.csv",
            "\xEF\xBB\xBFPORT,DESCRIPTION,ORDER\r\n"
            "LPT1, Laser printer ,1\r\n"
            "\r\n"
            "\"COM2\",\"Plotter, A3\",0.5\n"
            "FILE,\"The \"\"big\"\" one\",3\n"
            "E\xC3\x89,\" caf\xC3\xA9\",-2");
  ASSERT_EQ(run({"import", "devices.csv"}), 0) << err.str();
  EXPECT_EQ(out.str(), "created ROZODI.DAT\nimported 4 devices from devices.csv\n");
  EXPECT_EQ(list(), std::string(kHeader) +
                        "E\xC3\x89              caf\xC3\xA9           -2\n"
                        "COM2           Plotter, A3     0.5\n"
                        "LPT1           Laser printer   1\n"
                        "FILE           The \"big\" one   3\n");
}

TEST_F(KxDevicesTest, ImportWithAnyBadLineWritesNothingAndNamesEveryLine) {
  ASSERT_EQ(run({"add", "LPT1", "Laser", "1"}), 0);
  const std::string before = bytesOf("ROZODI.DAT");
  struct Case {
    std::string csv;
    std::string messages;
  };
  const std::vector<Case> cases = {
      {"COM1,Fine,1\nCOM2,Much too long a text,2\nCOM3,Fine,x\n",
       "kxdevices: d.csv line 2: DESCRIPTION \"Much too long a text\" is longer than 15 characters\n"
       "kxdevices: d.csv line 3: ORDER \"x\" is not a number\n"
       "kxdevices: nothing imported from d.csv\n"},
      {"COM1,Fine\nCOM2,a,1,extra\n",
       "kxdevices: d.csv line 1: expected 3 fields PORT,DESCRIPTION,ORDER, found 2\n"
       "kxdevices: d.csv line 2: expected 3 fields PORT,DESCRIPTION,ORDER, found 4\n"
       "kxdevices: nothing imported from d.csv\n"},
      {"COM1,a,1\ncom1,b,2\n",
       "kxdevices: d.csv line 2: PORT \"com1\" is given on line 1 already\n"
       "kxdevices: nothing imported from d.csv\n"},
      {"COM1,a,1\nLpt1,b,2\n",
       "kxdevices: d.csv line 2: PORT \"Lpt1\" is already on file (as \"LPT1\")\n"
       "kxdevices: nothing imported from d.csv\n"},
      {"COM1,\"open quote,1\nCOM2,b,2\n", "kxdevices: d.csv line 1: a quoted field is not closed\n"},
      {"COM1,\"a\"b,1\n", "kxdevices: d.csv line 1: text after the closing quote of a field\n"},
      {"COM1,\"two\nlines\",1\n",
       "kxdevices: d.csv line 1: DESCRIPTION \"two\\x0Alines\" has characters that are not in code page 437\n"
       "kxdevices: nothing imported from d.csv\n"},
      // A NUL is refused: it would end the text for any program that reads the file.
      {std::string("COM1,a\0b,1\nCO\0M2,b,2\n3\0,c,x\0\n", 29),
       "kxdevices: d.csv line 1: DESCRIPTION \"a\\x00b\" contains a NUL character\n"
       "kxdevices: d.csv line 2: PORT \"CO\\x00M2\" contains a NUL character\n"
       "kxdevices: d.csv line 3: PORT \"3\\x00\" contains a NUL character\n"
       "kxdevices: nothing imported from d.csv\n"},
      // A field of a megabyte is shown by its first 40 characters.
      {"COM1," + std::string(1 << 20, 'x') + ",1\n", "kxdevices: d.csv line 1: DESCRIPTION \"" + std::string(40, 'x') +
                                                         "...\" is longer than 15 characters\n"
                                                         "kxdevices: nothing imported from d.csv\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.csv);
    writeFile("d.csv", c.csv);
    EXPECT_EQ(run({"import", "d.csv"}), 1);
    EXPECT_EQ(err.str(), c.messages);
    EXPECT_EQ(bytesOf("ROZODI.DAT"), before);
  }
}

TEST_F(KxDevicesTest, AnImportIsAllItsLinesOrNone) {
  ASSERT_EQ(run({"add", "LPT1", "Laser", "1"}), 0);
  // Every line is valid; the file itself refuses the last one as it is written.
  testing::Sql("ROZODI.DAT")
      .exec(
          "CREATE TRIGGER refuse BEFORE INSERT ON ROZODI WHEN NEW.PORT = 'LAST' "
          "BEGIN SELECT RAISE(ABORT, 'refused by the file'); END");
  const std::string before = bytesOf("ROZODI.DAT");
  std::string csv;
  for (int i = 0; i < 5000; ++i) csv += "D" + std::to_string(i) + ",Device,1\n";
  writeFile("d.csv", csv + "LAST,Last one,2\n");
  EXPECT_EQ(run({"import", "d.csv"}), 1);
  EXPECT_EQ(err.str(), "kxdevices: d.csv line 5001: cannot add \"LAST\": refused by the file (nothing imported)\n");
  EXPECT_TRUE(bytesOf("ROZODI.DAT") == before) << "ROZODI.DAT was written";

  writeFile("d.csv", csv);
  ASSERT_EQ(run({"import", "d.csv"}), 0) << err.str();
  EXPECT_EQ(out.str(), "imported 5000 devices from d.csv\n");
  EXPECT_EQ(testing::Sql("ROZODI.DAT").one("SELECT count(*) FROM ROZODI"), "5001");
}

TEST_F(KxDevicesTest, DamagedKeysAreRebuiltFirst) {
  ASSERT_EQ(run({"add", "LPT1", "Laser", "1"}), 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open("ROZODI.DAT", &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "DROP INDEX BY_PORTU", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(run({"list"}), 0) << err.str();
  EXPECT_EQ(out.str(),
            std::string("rebuilt the keys of ROZODI.DAT\n") + kHeader + "LPT1           Laser           1\n");
  ROZODI.open();
  EXPECT_EQ(errorCode(), kNoError);
}

TEST_F(KxDevicesTest, AFileThatCannotBeOpenedIsReported) {
  writeFile("ROZODI.DAT", "not a database, just text that is long enough to have a header");
  EXPECT_EQ(run({"list"}), 1);
  EXPECT_EQ(err.str(), "kxdevices: cannot open ROZODI.DAT: file is not a database\n");
}

TEST_F(KxDevicesTest, MakesNoFileThroughALinkAndWarnsOfAFileAnyoneMayWrite) {
  namespace fs = std::filesystem;
  fs::create_directory("elsewhere");
  writeFile("elsewhere/theirs", "");
  for (const char* target : {"elsewhere/ROZODI.DAT", "elsewhere/theirs"}) {
    SCOPED_TRACE(target);
    fs::create_symlink(target, "ROZODI.DAT");
    EXPECT_EQ(run({"add", "LPT1", "Laser", "1"}), 1);
    EXPECT_EQ(err.str(),
              "kxdevices: cannot create ROZODI.DAT: A symbolic link: KX Shell makes no data file through one\n");
    fs::remove("ROZODI.DAT");
  }
  EXPECT_FALSE(fs::exists("elsewhere/ROZODI.DAT"));
  EXPECT_EQ(fs::file_size("elsewhere/theirs"), 0u);

  ASSERT_EQ(run({"add", "LPT1", "Laser", "1"}), 0) << err.str();
  fs::permissions("ROZODI.DAT", fs::perms::others_write, fs::perm_options::add);
  EXPECT_EQ(run({"list"}), 0);
  EXPECT_EQ(err.str(),
            "kxdevices: warning: ROZODI.DAT can be written by everyone: anyone may change or spoil it. Let only its "
            "users write it: chmod o-w ROZODI.DAT\n");
}

TEST_F(KxDevicesTest, HelpAndVersionGoToStandardOutputAndTouchNoFile) {
  EXPECT_EQ(run({"--help"}), 0);
  EXPECT_EQ(out.str().rfind("Usage: kxdevices [--directory DIR | --database CONNINFO] COMMAND\n", 0), 0u);
  EXPECT_NE(out.str().find("An option given wins over KX_DATABASE"), std::string::npos);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(run({"--version"}), 0);
  EXPECT_EQ(out.str(), std::string("kxdevices ") + KX_VERSION + "\n");
  EXPECT_EQ(err.str(), "");
  EXPECT_FALSE(std::filesystem::exists("ROZODI.DAT"));
}

}  // namespace
}  // namespace kx
